// The batch engine alone, without JavaScript, against the plainest reader:
// a list of files hashed by ChecksumBatch on N threads, and read by N
// threads of open/read/close (read_loop.cc's loop) in the same process,
// alternating. Prints min / median / max of the time ratios (batch / loop).
//   batch_bench THREADS LIST [ROUNDS]   (LIST: one path a line)
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "batch/checksum_batch.h"
#include "timing.h"

using namespace dlc_checksum;

namespace {

// Starts `threads` threads, each running its own copy of `run`, and joins every one before
// returning; a count of zero or less starts nothing.
template <typename F>
void on_threads(int threads, F&& run) {
  std::vector<std::thread> pool;
  for (int t = 0; t < threads; ++t) pool.emplace_back(run);
  for (std::thread& thread : pool) thread.join();
}

double batch_seconds(const std::vector<std::string>& files, int threads) {
  std::string heads;
  std::vector<ChecksumBatch::Entry> entries;
  for (const std::string& file : files) {
    const std::string head = "pack " + std::to_string(entries.size()) + "v1y";
    // Each entry points at its own head inside the one `heads` string by offset and size: "pack
    // 0v1y" is 9 bytes, so the second entry is {9, 9, file}. From "pack 10v1y" on, heads grow by a
    // byte.
    entries.push_back({heads.size(), head.size(), file});
    heads += head;
  }
  ChecksumBatch::Options options;
  options.threads = static_cast<unsigned>(threads);
  return seconds_of([&] {
    // The batch is built inside the timed lambda, so building it counts toward the batch time. The
    // heads and entries are moved in, so each call of batch_seconds builds fresh ones.
    ChecksumBatch batch(std::move(heads), std::move(entries), choose_md5_kernel(nullptr), options);
    // Every thread calls work on the same batch, each with a control of its own, and returns once
    // it finds nothing left to start.
    on_threads(threads, [&] {
      ChecksumControl control;
      batch.work(control);
    });
  });
}

double loop_seconds(const std::vector<std::string>& files, int threads) {
  // The shared counter hands each index to one thread only. Once it passes the end, every thread's
  // next fetch ends its loop.
  std::atomic<std::size_t> next{0};
  return seconds_of([&] {
    on_threads(threads, [&] {
      std::vector<char> buffer(256 * 1024);
      for (std::size_t i; (i = next.fetch_add(1)) < files.size();) {
        const int fd = open(files[i].c_str(), O_RDONLY | O_CLOEXEC);
        // A file that cannot be opened is skipped, and the thread goes on to the next index.
        if (fd < 0) continue;
        // The data is read into a 256 KiB buffer per thread and thrown away: only the reading is
        // measured.
        while (read(fd, buffer.data(), buffer.size()) > 0) {
        }
        close(fd);
      }
    });
  });
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: batch_bench THREADS LIST [ROUNDS]\n");
    return 2;
  }
  const int threads = std::atoi(argv[1]);
  const int rounds = argc > 3 ? std::atoi(argv[3]) : 5;
  std::vector<std::string> files;
  std::ifstream list(argv[2]);
  for (std::string line; std::getline(list, line);) files.push_back(line);

  // One untimed run of each comes first, so the timed rounds start with the files already read
  // once.
  batch_seconds(files, threads);
  loop_seconds(files, threads);
  std::vector<double> ratios, batch_times, loop_times;
  for (int round = 0; round < rounds; ++round) {
    const double batch = batch_seconds(files, threads);
    const double loop = loop_seconds(files, threads);
    batch_times.push_back(batch);
    loop_times.push_back(loop);
    // Each ratio pairs the two runs of one round, so a slow moment of the machine hits both. A
    // ratio below 1 means the batch was faster.
    ratios.push_back(batch / loop);
  }
  // The three lists are sorted each on its own, so the printed medians of batch and loop need not
  // come from the same round.
  for (auto* v : {&ratios, &batch_times, &loop_times}) std::sort(v->begin(), v->end());
  // This takes the element at size / 2, the upper middle for an even count: 5 rounds give index 2.
  const auto mid = [](const std::vector<double>& v) { return v[v.size() / 2]; };
  std::printf(
      "%zu files, %d threads: batch %.1f ms, loop %.1f ms (medians); batch / loop %.2f / %.2f / "
      "%.2f\n",
      files.size(), threads, mid(batch_times) * 1000, mid(loop_times) * 1000, ratios.front(),
      mid(ratios), ratios.back());
  return 0;
}
