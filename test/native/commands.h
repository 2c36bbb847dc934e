// Shell commands for the tests that mount file systems (as root).
#ifndef DLC_CHECKSUM_TEST_COMMANDS_H_
#define DLC_CHECKSUM_TEST_COMMANDS_H_

#ifndef _WIN32
#include <cstdio>
#include <memory>
#include <string>

namespace dlc_checksum::testing {

// Runs `command` in the shell: whether it succeeded, and its output (error
// output included, without the last line breaks).
inline bool run_command(const std::string& command, std::string* output) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen((command + " 2>&1").c_str(), "r"), ::pclose);
  if (!pipe) return false;
  char buffer[512];
  output->clear();
  while (std::fgets(buffer, sizeof buffer, pipe.get()) != nullptr) *output += buffer;
  const int status = ::pclose(pipe.release());
  while (!output->empty() && output->back() == '\n') output->pop_back();
  return status == 0;
}

}  // namespace dlc_checksum::testing

#endif  // _WIN32
#endif  // DLC_CHECKSUM_TEST_COMMANDS_H_
