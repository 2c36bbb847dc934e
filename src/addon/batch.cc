// The wire between lib/batch-wire.js (BatchWire, which makes every call
// below; lib/batch.js runs the batch) and the engine, in both directions.
// Every result is an object of named fields.
//
// prepareBatch(texts, options) -> { handle, workers }
//   texts.heads: strings that, one after the other, hold every DLC's head
//     (the text fed before its file, lib/dlc-object.js) in input order.
//     Several strings, as one could pass V8's longest string; a head may
//     span two.
//   texts.lengths: a Float64Array, each head's length in UTF-8 bytes (at
//     least 1: every head ends with the affects_checksum byte).
//   texts.paths: strings that hold each DLC's absolute_path, resolved as it
//     was read (empty for none), joined by U+0000, which no path may hold,
//     within each string and from one string to the next.
//   options: lib/options.js's engineOptions, read by batch_options.cc.
//   workers: how many workers the batch wants, at most options.maxWorkers
//     and one for each DLC file.
// planBatch(handle, callback): the batch's plan on a batch thread (with a
//   cache, the unchanged files are answered there); the callback gets
//   (undefined, { dlcs, files }): how many DLCs are left to hash, and of
//   them with a file; or (Error).
// startBatchWorker(handle, callback): one more batch thread for the batch;
//   the callback gets nothing once the worker ran out of work, or an Error
//   when the batch failed as a whole.
// abortBatch(handle): every worker of the batch stops within one read.
// batchProgress(handle) -> { transferred, total, done, reused }.
// takeBatchResults(handle, most) -> { indices, checksums, errors }: the
//   results not taken yet, in the order they finished, at most `most` of
//   them: their indices (a Float64Array), the checksums of those that have
//   one, in that order, as one string of hex digits, and [index, Error, ...]
//   pairs for the others. One string rather than one a DLC: a whole
//   install's results cost little to hand over.
// batchCache(handle) -> { kind, problem, needsSaving }, once the batch's
//   workers are done: why the cache file could not be used, with its kind
//   ('damaged': the cache's own, replaced when saved; 'notUsed': not the
//   cache's to use or write), or kind and problem '' when it could; and
//   whether saveBatchCache has anything to write.
// saveBatchCache(handle, callback): saves the batch's cache on a pool
//   thread; the callback gets { problem, busy }: why it could not be saved,
//   or '', and whether another process held the cache's lock (then nothing
//   was written, and the caller tries again later: no pool thread waits
//   for a lock).
// batchDisks(handle) -> how the plan reads each disk it reads files from,
//   and why: one line each (ChecksumBatch::disk_decisions), once the
//   batch's workers are done.
// releaseBatch(handle): frees what the batch holds (its texts, results and
//   cache) once it has settled, whatever JavaScript still holds of the
//   handle; its workers still running keep what they use until they end.
//   The handle is of no use after it.
// kernelName() -> the MD5 kernel batches run on.
// limits: the numbers lib/limits.js holds twins of (checksumDigits,
//   defaultMaxOpenFiles, maxOpenFiles, maxPoolSize), for the test that
//   they agree.
#include "addon/batch.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "addon/addon_state.h"
#include "addon/batch_options.h"
#include "addon/batch_thread_work.h"
#include "addon/failure_error.h"
#include "addon/own_fields.h"
#include "addon/queued_work.h"
#include "addon/worker_control.h"
#include "batch/batch_threads.h"
#include "batch/checksum_batch.h"
#include "cache/verification_cache.h"
#include "md5/constants.h"
#include "platform/path.h"

namespace dlc_checksum {
namespace {

// libuv's largest thread pool: a batch never wants more workers. Twin in
// lib/limits.js.
constexpr unsigned kMostPoolThreads = 1024;

// What a released batch held, freed on a batch thread: the texts, results
// and cache entries of tens of thousands of DLCs take a millisecond or more
// to free, which the JavaScript thread would spend as the batch settles.
class FreeBatch final : public BatchThreads::Task {
 public:
  FreeBatch(std::shared_ptr<ChecksumBatch> batch, std::shared_ptr<VerificationCache> cache)
      : batch(std::move(batch)), cache(std::move(cache)) {}
  void run(std::unique_ptr<Task> self) override { self.reset(); }
  void dropped(std::unique_ptr<Task> self) override { self.reset(); }

 private:
  std::shared_ptr<ChecksumBatch> batch;
  std::shared_ptr<VerificationCache> cache;
};

// Below this, a batch is freed where it is released: handing it over
// would cost more.
constexpr std::int64_t kFreedElsewhere = std::int64_t{1} << 20;

// A batch made at call time, with what stops it. Its workers share it.
// The garbage collector is told of the memory it holds (its texts, and its
// cache's entries once they are loaded), which the handle's own small size
// would hide, until it is released.
struct PreparedBatch {
  std::shared_ptr<ChecksumBatch> batch;
  std::shared_ptr<VerificationCache> cache;
  StopFlag aborted = new_stop_flag();
  // priority: 'background': its work runs on lowered threads.
  bool background = false;
  // DLCs whose results have gone to JavaScript: each is taken once.
  std::size_t taken = 0;
  std::int64_t external_bytes = 0;

  void account(Napi::Env env, std::int64_t bytes) {
    if (bytes == 0) return;
    external_bytes += bytes;
    Napi::MemoryManagement::AdjustExternalMemory(env, bytes);
  }
  // From JavaScript, a large batch is freed on a batch thread; from the
  // handle's finalizer, here.
  void release(Napi::Env env, bool from_javascript = false) {
    if (from_javascript && external_bytes >= kFreedElsewhere && batch) {
      try {
        BatchThreads::process().submit(addon_state(env).batch_channel.get(),
                                       std::make_unique<FreeBatch>(std::move(batch), cache));
      } catch (const std::system_error&) {
        // No thread: freed here.
      }
    }
    batch.reset();
    cache.reset();
    account(env, -external_bytes);
  }
};

// The handle's data: the batch is shared with its pool workers, which may
// outlive the handle.
using PreparedBatchRef = std::shared_ptr<PreparedBatch>;

PreparedBatchRef* prepared_ref(const Napi::Value& handle) {
  if (!handle.IsExternal())
    throw with_code(Napi::TypeError::New(handle.Env(), "Expected a prepared batch"),
                    kInvalidArgType);
  return handle.As<Napi::External<PreparedBatchRef>>().Data();
}

PreparedBatch* prepared_batch(const Napi::Value& handle) {
  PreparedBatch* prepared = prepared_ref(handle)->get();
  if (!prepared->batch)
    throw with_code(Napi::Error::New(handle.Env(), "This batch was released"), kInvalidState);
  return prepared;
}

// Work on one batch, on the library's own threads, stopped by the
// environment's exit or the batch's abort. After an exit nothing is called:
// the environment is going away.
class BatchWork : public BatchThreadWork {
 public:
  BatchWork(const Napi::Function& callback, const PreparedBatchRef& prepared, StopFlag exiting)
      : BatchThreadWork(callback),
        batch(prepared->batch),
        owner(prepared),
        control(std::move(exiting), prepared->aborted, false, true) {}

 protected:
  // Runs `step` of the batch: a stop is no failure (the caller that
  // aborted has settled already, and only needs its thread back), and
  // anything else (memory that ran out) fails the batch, with its code.
  template <typename Step>
  void run(Step&& step) {
    try {
      step();
    } catch (const ChecksumStopped&) {
      stopped = true;
    } catch (const std::exception&) {
      failure = failure_being_handled();
      failed = true;
    }
  }

  std::shared_ptr<ChecksumBatch> batch;
  // Released or collected meanwhile: then gone.
  std::weak_ptr<PreparedBatch> owner;
  WorkerControl control;
  bool stopped = false;
  ChecksumFailure failure;
  bool failed = false;
};

// A worker of one batch: runs the batch's scheduler on its thread until no
// DLC is left to start. The callback gets nothing when the worker ran out
// of work, or an Error when the batch failed as a whole (memory ran out).
// A batch stopped by its abort or by the environment's exit calls nothing.
class BatchWorker final : public BatchWork {
 public:
  using BatchWork::BatchWork;

  void Execute() override {
    run([this] { batch->work(control); });
  }

  void Complete(Napi::Env env, const Napi::Function& callback) override {
    if (control.exiting()) return;
    if (failed) {
      callback.Call({error_of(env, failure)});
    } else {
      callback.Call({});
    }
  }
};

// Makes the batch's plan, ahead of its workers.
class BatchPlan final : public BatchWork {
 public:
  using BatchWork::BatchWork;

  void Execute() override {
    run([this] { left = batch->plan_only(control); });
  }

  void Complete(Napi::Env env, const Napi::Function& callback) override {
    if (control.exiting()) return;
    if (failed) {
      callback.Call({error_of(env, failure)});
      return;
    }
    if (const std::shared_ptr<PreparedBatch> prepared = owner.lock()) {
      if (prepared->cache) {
        prepared->account(env, static_cast<std::int64_t>(prepared->cache->memory_bytes()));
      }
    }
    callback.Call(
        {env.Undefined(),
         own_fields(
             env,
             {{"dlcs", Napi::Number::New(env, stopped ? 0 : static_cast<double>(left.dlcs))},
              {"files", Napi::Number::New(env, stopped ? 0 : static_cast<double>(left.files))}})});
  }

 private:
  ChecksumBatch::Left left{0, 0};
};

// Saves the cache of a batch whose workers are done.
class AsyncCacheSave final : public Napi::AsyncWorker {
 public:
  AsyncCacheSave(const Napi::Function& callback, std::shared_ptr<VerificationCache> shared,
                 StopFlag exiting)
      : Napi::AsyncWorker(callback), cache(std::move(shared)), exiting_flag(std::move(exiting)) {}

  void Execute() override { result = cache->save(); }

  void OnOK() override {
    if (exiting_flag->load(std::memory_order_relaxed)) return;
    Napi::HandleScope scope(Env());
    Callback().Call({own_fields(Env(), {{"problem", Napi::String::New(Env(), result.problem)},
                                        {"busy", Napi::Boolean::New(Env(), result.busy)}})});
  }

 private:
  std::shared_ptr<VerificationCache> cache;
  StopFlag exiting_flag;
  VerificationCache::SaveResult result;
};

// A count of batch threads from JavaScript, and back: Infinity is no
// limit but the tasks queued (a batch queues at most kMostPoolThreads).
constexpr unsigned kNoThreadLimit = std::numeric_limits<unsigned>::max();
unsigned batch_thread_count(const Napi::Value& value) {
  const double n = value.ToNumber().DoubleValue();
  if (!(n >= 1)) return 1;
  return n >= kNoThreadLimit ? kNoThreadLimit : static_cast<unsigned>(n);
}
double batch_thread_number(unsigned count) {
  return count == kNoThreadLimit ? std::numeric_limits<double>::infinity()
                                 : static_cast<double>(count);
}

Napi::Error malformed_batch(Napi::Env env) {
  return with_code(Napi::Error::New(env, "The texts of the batch do not match their lengths"),
                   kInvalidArgType);
}

// The strings of `groups`, one after the other, with `separator` between
// them.
std::string concatenated(const Napi::Array& groups, const std::string& separator) {
  Napi::Env env = groups.Env();
  std::string all;
  for (std::uint32_t group = 0; group < groups.Length(); ++group) {
    Napi::HandleScope scope(env);
    const Napi::Value value = groups.Get(group);
    if (!value.IsString()) throw malformed_batch(env);
    if (group > 0) all += separator;
    all += value.As<Napi::String>().Utf8Value();
  }
  return all;
}

// The entries of prepareBatch's arguments; the heads go to `heads`.
std::vector<ChecksumBatch::Entry> batch_entries(const Napi::Array& head_groups,
                                                const Napi::Float64Array& lengths,
                                                const Napi::Array& path_groups,
                                                std::string& heads) {
  Napi::Env env = head_groups.Env();
  const std::size_t count = lengths.ElementLength();
  std::vector<ChecksumBatch::Entry> entries(count);
  heads = concatenated(head_groups, "");
  std::size_t offset = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const double length = lengths[i];
    if (!(length >= 1 && length <= static_cast<double>(heads.size() - offset))) {
      throw malformed_batch(env);
    }
    entries[i].head_offset = offset;
    entries[i].head_size = static_cast<std::size_t>(length);
    offset += entries[i].head_size;
  }
  if (offset != heads.size()) throw malformed_batch(env);

  const std::string all_paths = concatenated(path_groups, std::string(1, '\0'));
  std::size_t start = 0;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t end = all_paths.find('\0', start);
    if ((end == std::string::npos) != (i + 1 == count)) throw malformed_batch(env);
    entries[i].path = all_paths.substr(start, end == std::string::npos ? end : end - start);
    start = end + 1;
  }
  return entries;
}

Napi::Value PrepareBatch(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  if (!info[0].IsObject()) {
    throw with_code(Napi::TypeError::New(env, "Expected the texts of a batch"), kInvalidArgType);
  }
  const Napi::Object texts = info[0].As<Napi::Object>();
  const Napi::Value head_groups = texts.Get("heads");
  const Napi::Value lengths = texts.Get("lengths");
  const Napi::Value path_groups = texts.Get("paths");
  if (!head_groups.IsArray() || !lengths.IsTypedArray() || !path_groups.IsArray() ||
      lengths.As<Napi::TypedArray>().TypedArrayType() != napi_float64_array) {
    throw with_code(Napi::TypeError::New(env, "Expected the texts of a batch"), kInvalidArgType);
  }
  std::string heads;
  std::vector<ChecksumBatch::Entry> entries =
      batch_entries(head_groups.As<Napi::Array>(), lengths.As<Napi::Float64Array>(),
                    path_groups.As<Napi::Array>(), heads);
  BatchSettings settings = batch_settings(info[1]);
  ChecksumBatch::Options& options = settings.engine;
  const auto files = static_cast<double>(
      std::count_if(entries.begin(), entries.end(),
                    [](const ChecksumBatch::Entry& e) { return !e.path.empty(); }));
  // At most as many threads as files may be open: one more would only wait.
  const auto workers = static_cast<unsigned>(std::max(
      1.0, std::min({settings.max_workers, files, static_cast<double>(options.max_open_files),
                     static_cast<double>(kMostPoolThreads)})));
  // Not std::make_shared (see src/platform/README.md, "Compatibility rules").
  PreparedBatchRef prepared(new PreparedBatch());
  prepared->background = options.background;
  if (!settings.cache.empty()) {
    // Not std::make_shared (see src/platform/README.md, "Compatibility rules").
    prepared->cache = std::shared_ptr<VerificationCache>(
        new VerificationCache(std::move(settings.cache), VerificationCache::current_day(),
                              CacheLimits(), addon_state(env).kernel));
  }
  options.threads = workers;
  options.seek_penalty = addon_state(env).seek_penalty;
  options.cache = prepared->cache;
  options.started_ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                           std::chrono::system_clock::now().time_since_epoch())
                           .count();
  prepared->batch = std::shared_ptr<ChecksumBatch>(new ChecksumBatch(
      std::move(heads), std::move(entries), *addon_state(env).kernel, std::move(options)));
  prepared->account(env, static_cast<std::int64_t>(prepared->batch->memory_bytes()));
  auto holder = std::make_unique<PreparedBatchRef>(prepared);
  auto handle = Napi::External<PreparedBatchRef>::New(
      env, holder.get(), [](Napi::Env finalizing, PreparedBatchRef* held) {
        (*held)->release(finalizing);
        delete held;
      });
  holder.release();
  return own_fields(env, {{"handle", handle}, {"workers", Napi::Number::New(env, workers)}});
}

// Queues a BatchWork of type `Work` on the batch info[0], calling info[1]
// when it ends.
template <typename Work>
void QueueBatchWork(const Napi::CallbackInfo& info) {
  const bool background = prepared_batch(info[0])->background;
  AddonState& state = addon_state(info.Env());
  state.batch_channel->queue(
      info.Env(),
      std::make_unique<Work>(callback_argument(info[1]), *prepared_ref(info[0]), state.exiting),
      background);
}

void StartBatchWorker(const Napi::CallbackInfo& info) { QueueBatchWork<BatchWorker>(info); }

void PlanBatch(const Napi::CallbackInfo& info) { QueueBatchWork<BatchPlan>(info); }

// setBatchThreads(n): how many batch tasks run at once in the whole process
// (batch/batch_threads.h), from any environment. defaultBatchThreads(n)
// sets it only if nothing has yet, and returns the limit in force.
void SetBatchThreads(const Napi::CallbackInfo& info) {
  BatchThreads::process().set_limit(batch_thread_count(info[0]));
}

Napi::Value DefaultBatchThreads(const Napi::CallbackInfo& info) {
  return Napi::Number::New(
      info.Env(),
      batch_thread_number(BatchThreads::process().set_default_limit(batch_thread_count(info[0]))));
}

// batchThreadLimit() -> the limit in force, from any environment.
Napi::Value BatchThreadLimit(const Napi::CallbackInfo& info) {
  return Napi::Number::New(info.Env(), batch_thread_number(BatchThreads::process().limit()));
}

// batchThreads() -> [threads, running, queued] in the process: for tests.
Napi::Value BatchThreadCounts(const Napi::CallbackInfo& info) {
  const BatchThreads::Counts counts = BatchThreads::process().counts();
  Napi::Array result = Napi::Array::New(info.Env(), 3);
  result.Set(0u, static_cast<double>(counts.threads));
  result.Set(1u, static_cast<double>(counts.running));
  result.Set(2u, static_cast<double>(counts.queued));
  return result;
}

void AbortBatch(const Napi::CallbackInfo& info) {
  prepared_batch(info[0])->aborted->store(true, std::memory_order_relaxed);
}

Napi::Value BatchProgress(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const ChecksumBatch::Progress progress = prepared_batch(info[0])->batch->progress();
  return own_fields(
      env, {{"transferred", Napi::Number::New(env, static_cast<double>(progress.transferred))},
            {"total", Napi::Number::New(env, static_cast<double>(progress.total))},
            {"done", Napi::Number::New(env, static_cast<double>(progress.done))},
            {"reused", Napi::Number::New(env, static_cast<double>(progress.reused))}});
}

Napi::Value BatchCache(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedBatch* prepared = prepared_batch(info[0]);
  if (!prepared->cache) {
    throw with_code(Napi::Error::New(env, "This batch has no cache"), kInvalidState);
  }
  const VerificationCache& cache = *prepared->cache;
  using Status = VerificationCache::LoadStatus;
  const Status status = cache.load_status();
  const char* kind = status == Status::kDamaged   ? "damaged"
                     : status == Status::kNotUsed ? "notUsed"
                                                  : "";
  return own_fields(
      env, {{"kind", Napi::String::New(env, kind)},
            {"problem", Napi::String::New(env, *kind != '\0' ? cache.problem() : std::string())},
            {"needsSaving", Napi::Boolean::New(env, cache.needs_saving())}});
}

void SaveBatchCache(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedBatch* prepared = prepared_batch(info[0]);
  const Napi::Function callback = callback_argument(info[1]);
  if (!prepared->cache) {
    throw with_code(Napi::Error::New(env, "This batch has no cache"), kInvalidState);
  }
  queue_work<AsyncCacheSave>(callback, prepared->cache, addon_state(env).exiting);
}

Napi::Value TakeBatchResults(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  PreparedBatch& prepared = *prepared_batch(info[0]);
  const double requested = info[1].ToNumber().DoubleValue();
  const std::size_t most = requested >= 1 ? static_cast<std::size_t>(requested) : 1;
  const ChecksumBatch& batch = *prepared.batch;
  std::vector<std::size_t> indices;
  std::size_t index;
  while (indices.size() < most && batch.finished_at(prepared.taken + indices.size(), &index)) {
    indices.push_back(index);
  }
  prepared.taken += indices.size();
  Napi::Float64Array order = Napi::Float64Array::New(env, indices.size());
  std::string digits;
  digits.reserve(indices.size() * md5::kHexDigits);
  Napi::Array errors = Napi::Array::New(env);
  for (std::size_t k = 0; k < indices.size(); ++k) {
    order[k] = static_cast<double>(indices[k]);
    const BatchResult& result = batch.result(indices[k]);
    if (result.failure) {
      push_own(errors, Napi::Number::New(env, static_cast<double>(indices[k])));
      push_own(errors, error_of(env, *result.failure));
    } else {
      digits.append(result.checksum, md5::kHexDigits);
    }
  }
  return own_fields(
      env, {{"indices", order}, {"checksums", Napi::String::New(env, digits)}, {"errors", errors}});
}

Napi::Value BatchDisks(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  const std::vector<std::string>& notes = prepared_batch(info[0])->batch->disk_decisions();
  Napi::Array lines = Napi::Array::New(env, notes.size());
  for (std::uint32_t i = 0; i < notes.size(); ++i) lines.Set(i, Napi::String::New(env, notes[i]));
  return lines;
}

void ReleaseBatch(const Napi::CallbackInfo& info) {
  prepared_ref(info[0])->get()->release(info.Env(), true);
}

Napi::Value KernelName(const Napi::CallbackInfo& info) {
  return Napi::String::New(info.Env(), addon_state(info.Env()).kernel->name);
}

}  // namespace

void add_batch_functions(Napi::Env env, Napi::Object exports) {
  exports.Set("prepareBatch", Napi::Function::New(env, PrepareBatch));
  exports.Set("planBatch", Napi::Function::New(env, PlanBatch));
  exports.Set("startBatchWorker", Napi::Function::New(env, StartBatchWorker));
  exports.Set("abortBatch", Napi::Function::New(env, AbortBatch));
  exports.Set("batchProgress", Napi::Function::New(env, BatchProgress));
  exports.Set("takeBatchResults", Napi::Function::New(env, TakeBatchResults));
  exports.Set("batchCache", Napi::Function::New(env, BatchCache));
  exports.Set("saveBatchCache", Napi::Function::New(env, SaveBatchCache));
  exports.Set("batchDisks", Napi::Function::New(env, BatchDisks));
  exports.Set("releaseBatch", Napi::Function::New(env, ReleaseBatch));
  exports.Set("kernelName", Napi::Function::New(env, KernelName));
  exports.Set("setBatchThreads", Napi::Function::New(env, SetBatchThreads));
  exports.Set("defaultBatchThreads", Napi::Function::New(env, DefaultBatchThreads));
  exports.Set("batchThreadLimit", Napi::Function::New(env, BatchThreadLimit));
  exports.Set("batchThreads", Napi::Function::New(env, BatchThreadCounts));
  Napi::Object limits = Napi::Object::New(env);
  limits.Set("checksumDigits", static_cast<double>(md5::kHexDigits));
  limits.Set("defaultMaxOpenFiles", static_cast<double>(ChecksumBatch::kDefaultMaxOpenFiles));
  limits.Set("maxOpenFiles", static_cast<double>(ChecksumBatch::kMostOpenFiles));
  limits.Set("maxPoolSize", static_cast<double>(kMostPoolThreads));
  limits.Freeze();
  exports.Set("limits", limits);
}

}  // namespace dlc_checksum
