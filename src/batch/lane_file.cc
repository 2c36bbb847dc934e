#include "batch/lane_file.h"

#include <utility>

#include "batch/file_slots.h"
#include "dlc/dlc_file.h"
#include "dlc/failure.h"

namespace dlc_checksum {

LaneFile::LaneFile() = default;

// A moved lane file takes its slot along: the one left holds none.
LaneFile::LaneFile(LaneFile&& other) noexcept
    : rules(other.rules),
      events(other.events),
      id(other.id),
      file(std::move(other.file)),
      holds_slot(std::exchange(other.holds_slot, false)) {}

LaneFile& LaneFile::operator=(LaneFile&& other) noexcept {
  if (this == &other) return *this;
  close();
  rules = other.rules;
  events = other.events;
  id = other.id;
  file = std::move(other.file);
  holds_slot = std::exchange(other.holds_slot, false);
  return *this;
}

// A lane set ended early (a stop, memory that ran out) gives back the slots
// of its open files.
LaneFile::~LaneFile() { close(); }

LaneFile::Opening LaneFile::open(const FileRules& file_rules, FileEvents& file_events,
                                 std::size_t job_id, const std::string& path, bool seen_regular) {
  close();
  rules = &file_rules;
  events = &file_events;
  id = job_id;
  if (path.empty()) return Opening::kNoFile;
  FileSlots::Mark mark;
  if (rules->slots) {
    mark = rules->slots->mark();
    if (!rules->slots->take()) return Opening::kWait;
    holds_slot = true;
  }
  try {
    file.reset(new DLCFile());
    if (!file->open(path, rules->require_file, rules->keep_identity_before, seen_regular,
                    rules->seen)) {
      close();
      return Opening::kNoFile;
    }
  } catch (const FileResourceError& error) {
    if (error.out_of_descriptors && rules->slots && rules->slots->others_held_since(mark)) {
      // Others' files will close: this job waits for their descriptors.
      close();
      return Opening::kWait;
    }
    throw;
  }
  // A batch's file must not grow while read: the result would depend on
  // when it was read.
  file->fix_size_at_open();
  events->opened(id, file->size());
  return Opening::kFile;
}

std::size_t LaneFile::read(unsigned char* into, std::size_t capacity) {
  if (events->before_read()) file->read_without_readahead();
  std::size_t got;
  try {
    got = file->read(into, capacity);
  } catch (...) {
    events->after_read();
    throw;
  }
  events->after_read();
  if (got == 0) {
    if (const platform::FileIdentity* identity = file->unchanged_identity()) {
      events->file_unchanged(id, *identity, file->write_back_due());
    }
    events->file_closed(id, file->size(), file->fed());
    close();
    return 0;
  }
  if (rules->read_ahead > 0) file->read_ahead(rules->read_ahead);
  events->read(id, got);
  return got;
}

void LaneFile::failed() {
  if (file) events->file_closed(id, file->size(), file->fed());
  close();
}

void LaneFile::close() {
  file.reset();
  if (holds_slot) rules->slots->release();
  holds_slot = false;
}

}  // namespace dlc_checksum
