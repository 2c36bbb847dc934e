// One table of the errors file access reports, in Node's terms: the code
// name of an errno value ("ENOENT") and the system's text for it.
#ifndef DLC_CHECKSUM_PLATFORM_ERRORS_H_
#define DLC_CHECKSUM_PLATFORM_ERRORS_H_

#include <string>

namespace dlc_checksum::platform {

// Not an errno value anywhere: a path that names something other than a
// regular file. Named "EFTYPE", as BSD names an inappropriate file type.
inline constexpr int kNotRegularFile = -1;

// Not an errno value either: an error the system reported that Node has no
// name for (on Windows, what libuv does not name). "UNKNOWN".
inline constexpr int kUnknownError = -2;

// "ENOENT", "EACCES", ...; "UNKNOWN" for a value not in the table.
const char* error_code_name(int error);

// The system's text: "No such file or directory"; for kNotRegularFile,
// "not a regular file"; for kUnknownError, "unknown error".
std::string error_message(int error);

// Whether the error says the process or the system ran out of something
// (descriptors, memory) rather than anything about the file.
bool is_resource_error(int error);

// Whether it is the process's or the system's descriptors that ran out.
bool is_out_of_descriptors(int error);

}  // namespace dlc_checksum::platform

#endif  // DLC_CHECKSUM_PLATFORM_ERRORS_H_
