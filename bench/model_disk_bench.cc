// Reading a hard disk: the batch on the mounted model (model_disk_fs, a
// FUSE file system that charges a hard disk's seeks; as root), by default
// (measured), against fixed ways of reading it run in the same script: in
// turn one file at a time and 8 at a time (DLC_CHECKSUM_SEEK_PENALTY=always
// with one and with 8), and every file at once in the lanes (=never, what a
// disk nothing is known of got before it was measured). Each run is a
// process of its own, so that nothing measured is remembered; the model
// keeps nothing in memory between opens. Prints, over the rounds, min /
// median / max of the speeds' ratios:
//   default / the better of one and 8 in turn   (the goal: at least 0.9)
//   8 in turn / one at a time                   (8 files' 4 MiB pieces)
//   the lanes / one at a time                   (the model's teeth: 0.6 at most)
//
//   model_disk_bench [ROUNDS] [FILES] [MIB]   (defaults: 3 rounds, 8 x 32 MiB)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "batch/checksum_batch.h"
#include "timing.h"

extern char** environ;

using namespace dlc_checksum;
namespace fs = std::filesystem;

namespace {

constexpr unsigned kThreads = 3;

// One run, in this process: the batch of the files under `folder`, read as
// `way` says (default, 1, 8). Prints the seconds it took and what it
// decided.
int run_once(const std::string& way, const fs::path& folder) {
  std::string heads;
  std::vector<ChecksumBatch::Entry> entries;
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(folder)) files.push_back(entry.path());
  for (const fs::path& file : files) {
    const std::string head = "pack " + std::to_string(entries.size()) + "v1y";
    entries.push_back({heads.size(), head.size(), file.string()});
    heads += head;
  }
  ChecksumBatch::Options options;
  options.threads = kThreads;
  if (way == "lanes") {
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kNever;
  } else if (way != "default") {
    options.seek_penalty = ChecksumBatch::Options::SeekPenalty::kAlways;
    options.every_disk_at_once = static_cast<unsigned>(std::atoi(way.c_str()));
  }
  ChecksumBatch batch(std::move(heads), std::move(entries), choose_md5_kernel(nullptr), options);
  const double seconds = seconds_of([&] {
    std::vector<std::thread> pool;
    for (unsigned t = 0; t < kThreads; ++t) {
      pool.emplace_back([&] {
        ChecksumControl control;
        batch.work(control);
      });
    }
    for (std::thread& thread : pool) thread.join();
  });
  std::string decided;
  for (const std::string& line : batch.disk_decisions()) decided += line;
  std::printf("%.6f %s\n", seconds, decided.c_str());
  return 0;
}

// Runs `self --run WAY FOLDER` and returns the seconds it printed.
double run_child(const char* self, const std::string& way, const fs::path& folder,
                 std::string* decided) {
  int out[2];
  if (::pipe(out) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  const std::string folder_text = folder.string();
  char* arguments[] = {const_cast<char*>(self), const_cast<char*>("--run"),
                       const_cast<char*>(way.c_str()), const_cast<char*>(folder_text.c_str()),
                       nullptr};
  pid_t child;
  const int spawned = posix_spawn(&child, self, &actions, nullptr, arguments, environ);
  posix_spawn_file_actions_destroy(&actions);
  ::close(out[1]);
  std::string text;
  char buffer[512];
  for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, got);
  ::close(out[0]);
  if (spawned != 0) return -1;
  int status = 0;
  ::waitpid(child, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return -1;
  const std::size_t space = text.find(' ');
  *decided = space == std::string::npos ? "" : text.substr(space + 1);
  while (!decided->empty() && decided->back() == '\n') decided->pop_back();
  return std::atof(text.c_str());
}

// The source folder's files, made once and kept between runs.
void make_files(const fs::path& source, int count, int mib) {
  fs::create_directories(source);
  std::mt19937_64 random(1);
  std::vector<char> block(1 << 20);
  for (int i = 0; i < count; ++i) {
    const fs::path file = source / ("pack" + std::to_string(i) + ".bin");
    if (fs::exists(file) && fs::file_size(file) == static_cast<std::uintmax_t>(mib) << 20) continue;
    std::ofstream out(file, std::ios::binary);
    for (int m = 0; m < mib; ++m) {
      for (char& c : block) c = static_cast<char>(random());
      out.write(block.data(), static_cast<std::streamsize>(block.size()));
    }
  }
}

bool shell(const std::string& command) { return std::system(command.c_str()) == 0; }

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "--run") return run_once(argv[2], argv[3]);
  if (::geteuid() != 0 || ::access("/dev/fuse", R_OK | W_OK) != 0) {
    std::fprintf(stderr, "model_disk_bench: needs root and /dev/fuse (it mounts the model)\n");
    return 2;
  }
  const int rounds = argc > 1 ? std::atoi(argv[1]) : 3;
  const int count = argc > 2 ? std::atoi(argv[2]) : 8;
  const int mib = argc > 3 ? std::atoi(argv[3]) : 32;
  const fs::path base = fs::temp_directory_path() / "dlc-bench-model-disk";
  const fs::path source = base / ("source-" + std::to_string(count) + "x" + std::to_string(mib));
  const fs::path mounted = base / "disk";
  make_files(source, count, mib);
  fs::create_directories(mounted);
  shell("umount '" + mounted.string() + "' 2>/dev/null");
  if (!shell("'" DLC_MODEL_DISK_FS "' '" + source.string() + "' '" + mounted.string() + "'")) {
    std::fprintf(stderr, "model_disk_bench: model_disk_fs did not mount\n");
    return 1;
  }
  std::vector<double> to_best, eight_to_one, lanes_to_one;
  std::string decided;
  bool failed = false;
  for (int round = 0; round < rounds && !failed; ++round) {
    std::string ignored;
    const double measured = run_child(argv[0], "default", mounted, &decided);
    const double one = run_child(argv[0], "1", mounted, &ignored);
    const double eight = run_child(argv[0], "8", mounted, &ignored);
    const double lanes = run_child(argv[0], "lanes", mounted, &ignored);
    if (measured <= 0 || one <= 0 || eight <= 0 || lanes <= 0) {
      failed = true;
      break;
    }
    std::printf(
        "round %d: default %.2f s, one at a time %.2f s, 8 at a time %.2f s, lanes %.2f s\n",
        round + 1, measured, one, eight, lanes);
    to_best.push_back(std::min(one, eight) / measured);
    eight_to_one.push_back(one / eight);
    lanes_to_one.push_back(one / lanes);
  }
  shell("umount '" + mounted.string() + "'");
  if (failed) {
    std::fprintf(stderr, "model_disk_bench: a run failed\n");
    return 1;
  }
  std::printf("%d x %d MiB on the model, %d rounds; the default decided: %s\n", count, mib, rounds,
              decided.c_str());
  const auto print = [](const char* what, const std::vector<double>& ratios) {
    const Spread spread = spread_of(ratios);
    std::printf("%-45s %.2f / %.2f / %.2f\n", what, spread.min, spread.median, spread.max);
  };
  print("default / the better of one and 8 in turn:", to_best);
  print("8 in turn / one at a time:", eight_to_one);
  print("the lanes / one at a time:", lanes_to_one);
  return 0;
}
