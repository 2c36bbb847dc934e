// The plainest way to read a list of files with N threads: open, read to
// the end, close, the next file. The peer that per-file costs are measured
// against. Prints the seconds it took.
//   read_loop THREADS LIST   (LIST: one path a line)
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "timing.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: read_loop THREADS LIST\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  std::vector<std::string> files;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) files.push_back(line);

  std::atomic<std::size_t> next{0};
  std::atomic<unsigned long long> bytes{0};
  const double seconds = seconds_of([&] {
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
      pool.emplace_back([&] {
        std::vector<char> buffer(256 * 1024);
        unsigned long long read_here = 0;
        for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
          const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
          if (fd < 0) continue;
          for (ssize_t got; (got = read(fd, buffer.data(), buffer.size())) > 0;) read_here += got;
          close(fd);
        }
        bytes += read_here;
      });
    }
    for (std::thread& thread : pool) thread.join();
  });
  std::printf("%.6f %llu\n", seconds, bytes.load());
  return 0;
}
