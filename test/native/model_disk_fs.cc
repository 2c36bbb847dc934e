// A hard disk to mount: a FUSE file system that passes reads through to a
// folder and makes each wait as a hard disk would (disk_model.h's HardDisk,
// on the wall clock): one head that serves one request at a time, the one
// that continues the last read first, else the oldest; a seek of 2 ms +
// 12 ms * sqrt(distance / capacity) and half a turn (4.17 ms) whenever a
// read does not continue the last one; 150-250 MB/s from the inner to the
// outer tracks. The folder's regular files lie one after another on the
// model's platter, in the order of their names.
//
//   model_disk_fs SOURCE MOUNTPOINT [FUSE options, e.g. -f]
//
// Read-only, top-level regular files only: what the tests and the
// benchmark need. Unmount with umount or fusermount3 -u.
#define FUSE_USE_VERSION 35
#include <dirent.h>
#include <fcntl.h>
#include <fuse3/fuse.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr double kCapacity = 2e12;

std::string source;
// Where each file begins on the platter, by name.
std::map<std::string, std::uint64_t> file_address;

// One head: requests wait in a queue until it serves them.
class Head {
 public:
  // Waits until the bytes at `address` would be read, then returns.
  void read(std::uint64_t address, std::uint64_t bytes) {
    std::unique_lock<std::mutex> lock(mutex);
    Request request{address, bytes, false};
    queue.push_back(&request);
    wake.notify_all();
    while (!request.done) wake.wait(lock);
  }

  // Serves the queue until stop().
  void serve() {
    std::unique_lock<std::mutex> lock(mutex);
    for (;;) {
      while (queue.empty() && !stopping) wake.wait(lock);
      if (stopping) return;
      auto next = std::find_if(queue.begin(), queue.end(),
                               [this](const Request* r) { return r->address == position; });
      if (next == queue.end()) next = queue.begin();
      Request* request = *next;
      queue.erase(next);
      double seconds = 0;
      if (request->address != position) {
        const double distance =
            std::fabs(static_cast<double>(request->address) - static_cast<double>(position));
        seconds += 0.002 + 0.012 * std::sqrt(distance / kCapacity) + 0.00417;
      }
      const double rate = 250e6 - 100e6 * (static_cast<double>(request->address) / kCapacity);
      seconds += static_cast<double>(request->bytes) / rate;
      position = request->address + request->bytes;
      // Deadlines on the clock, not sleeps added up: the time a wake-up
      // takes is not charged twice.
      free_at = std::max(free_at, Clock::now()) +
                std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
      lock.unlock();
      std::this_thread::sleep_until(free_at);
      lock.lock();
      request->done = true;
      wake.notify_all();
    }
  }

  // Ends serve(): at unmount no read waits any more. A thread left waiting
  // on the condition variable would keep the process from exiting, as
  // destroying a condition variable waits for its waiters.
  void stop() {
    std::lock_guard<std::mutex> lock(mutex);
    stopping = true;
    wake.notify_all();
  }

 private:
  struct Request {
    std::uint64_t address;
    std::uint64_t bytes;
    bool done;
  };
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Request*> queue;
  std::uint64_t position = 0;
  Clock::time_point free_at = Clock::now();
  bool stopping = false;
};

Head head;
std::thread head_thread;

std::string under_source(const char* path) { return source + path; }

int model_getattr(const char* path, struct stat* status, struct fuse_file_info*) {
  if (::lstat(under_source(path).c_str(), status) != 0) return -errno;
  status->st_mode &= ~static_cast<mode_t>(0222);
  return 0;
}

int model_readdir(const char* path, void* buffer, fuse_fill_dir_t fill, off_t,
                  struct fuse_file_info*, enum fuse_readdir_flags) {
  if (std::strcmp(path, "/") != 0) return -ENOENT;
  fill(buffer, ".", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  fill(buffer, "..", nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  for (const auto& [name, address] : file_address) {
    fill(buffer, name.c_str() + 1, nullptr, 0, static_cast<fuse_fill_dir_flags>(0));
  }
  return 0;
}

int model_open(const char* path, struct fuse_file_info* info) {
  if ((info->flags & O_ACCMODE) != O_RDONLY) return -EROFS;
  if (file_address.count(path) == 0) return -ENOENT;
  const int fd = ::open(under_source(path).c_str(), O_RDONLY);
  if (fd < 0) return -errno;
  info->fh = static_cast<std::uint64_t>(fd);
  return 0;
}

int model_read(const char* path, char* buffer, size_t size, off_t offset,
               struct fuse_file_info* info) {
  const ssize_t got = ::pread(static_cast<int>(info->fh), buffer, size, offset);
  if (got < 0) return -errno;
  if (got > 0) head.read(file_address[path] + static_cast<std::uint64_t>(offset), got);
  return static_cast<int>(got);
}

int model_release(const char*, struct fuse_file_info* info) {
  ::close(static_cast<int>(info->fh));
  return 0;
}

void* model_init(struct fuse_conn_info* connection, struct fuse_config* config) {
  // Every open reads from the model again: nothing stays in memory between
  // opens.
  config->kernel_cache = 0;
  // Reads asked for ahead (readahead, posix_fadvise) go to the disk's queue
  // as a block device's would, not a dozen at a time.
  connection->max_background = 256;
  connection->congestion_threshold = 192;
  head_thread = std::thread([] { head.serve(); });
  return nullptr;
}

void model_destroy(void*) {
  head.stop();
  head_thread.join();
}

// The folder's regular files in the order of their names, one after another
// from 1 GiB in, a few blocks apart.
bool lay_out_files() {
  DIR* folder = ::opendir(source.c_str());
  if (folder == nullptr) return false;
  std::vector<std::string> names;
  while (const dirent* entry = ::readdir(folder)) {
    struct stat status;
    const std::string name = std::string("/") + entry->d_name;
    if (::lstat(under_source(name.c_str()).c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      names.push_back(name);
    }
  }
  ::closedir(folder);
  std::sort(names.begin(), names.end());
  std::uint64_t address = std::uint64_t{1} << 30;
  for (const std::string& name : names) {
    struct stat status;
    ::lstat(under_source(name.c_str()).c_str(), &status);
    file_address[name] = address;
    address += (static_cast<std::uint64_t>(status.st_size) + 4095) / 4096 * 4096 + 16 * 4096;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    std::fprintf(stderr, "usage: %s SOURCE MOUNTPOINT [FUSE options]\n", argv[0]);
    return 2;
  }
  source = argv[1];
  if (!lay_out_files()) {
    std::fprintf(stderr, "%s: cannot read %s: %s\n", argv[0], source.c_str(), std::strerror(errno));
    return 1;
  }
  fuse_operations operations{};
  operations.getattr = model_getattr;
  operations.readdir = model_readdir;
  operations.open = model_open;
  operations.read = model_read;
  operations.release = model_release;
  operations.init = model_init;
  operations.destroy = model_destroy;
  // FUSE takes the mount point and its options; the source is ours.
  std::vector<char*> arguments{argv[0]};
  for (int i = 2; i < argc; ++i) arguments.push_back(argv[i]);
  return fuse_main(static_cast<int>(arguments.size()), arguments.data(), &operations, nullptr);
}
