/*
 * Turns the options object that prepareBatch receives into BatchSettings. It reads the engine's
 * flags, progress interval and open-file bound, the worker limit and an optional cache path. For a
 * field the engine could not use, it throws a TypeError or RangeError carrying its code.
 */
#include "addon/batch_options.h"

#include "addon/failure_error.h"
#include "addon/queued_work.h"
#include "platform/path.h"

namespace dlc_checksum {

BatchSettings batch_settings(const Napi::Value& value) {
  Napi::Env env = value.Env();
  if (!value.IsObject()) {
    throw with_code(Napi::TypeError::New(env, "Expected the options of a batch"), kInvalidArgType);
  }
  const Napi::Object options = value.As<Napi::Object>();
  BatchSettings settings;
  ChecksumBatch::Options& engine = settings.engine;
  engine.require_file = options.Get("requireFile").ToBoolean().Value();
  engine.background = options.Get("background").ToBoolean().Value();
  engine.progress_interval_ns =
      std::chrono::nanoseconds(progress_interval_argument(options.Get("progressInterval"))).count();
  const Napi::Value max_open_files = options.Get("maxOpenFiles");
  // When maxOpenFiles is not a number, the engine's default bound is used instead.
  const double most_open = max_open_files.IsNumber()
                               ? max_open_files.As<Napi::Number>().DoubleValue()
                               : static_cast<double>(ChecksumBatch::kDefaultMaxOpenFiles);
  // The test is written negated so that NaN fails it too. For example, 0.5 is rejected, while 3.7
  // passes and is truncated to 3 when cast below.
  if (!(most_open >= 1 && most_open <= ChecksumBatch::kMostOpenFiles)) {
    throw with_code(Napi::RangeError::New(env, "Expected a bound on open files from 1"),
                    "ERR_OUT_OF_RANGE");
  }
  engine.max_open_files = static_cast<unsigned>(most_open);
  // ToNumber does no range check here, so any value the caller's limit produces is kept as a
  // double.
  settings.max_workers = options.Get("maxWorkers").ToNumber().DoubleValue();
  const Napi::Value cache = options.Get("cache");
  if (!cache.IsUndefined()) {
    // A non-string cache becomes an empty string, so the one check below rejects it along with an
    // empty path or one holding a NUL byte.
    const std::string file = cache.IsString() ? cache.As<Napi::String>().Utf8Value() : "";
    if (file.empty() || file.find('\0') != std::string::npos) {
      throw with_code(Napi::TypeError::New(env, "Expected the path of a cache file"),
                      kInvalidArgType);
    }
    settings.cache = platform::resolve_path(file);
  }
  return settings;
}

}  // namespace dlc_checksum
