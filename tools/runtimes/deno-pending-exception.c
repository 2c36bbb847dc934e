// Deno's Node-API keeps the exception that a JavaScript callback throws
// inside an async work's completion pending: the add-on's next call that
// checks for one (here a property read) fails with it, and the exception is
// never reported as uncaught. Node and Bun report it and go on.
//   gcc -shared -fPIC -I/usr/include/node -o mini.node deno-pending-exception.c
//   node deno-pending-exception.cjs   # uncaught ...; second callback 42
//   deno run --allow-read --allow-ffi --allow-env deno-pending-exception.cjs
//                                     # second run() threw: thrown by the first callback
// run(callback) queues async work that does nothing and calls the callback
// with 42 on completion.
#include <node_api.h>
#include <stdlib.h>

typedef struct { napi_async_work work; napi_ref callback; } Job;

static void execute(napi_env env, void* data) { (void)env; (void)data; }

static void complete(napi_env env, napi_status status, void* data) {
  (void)status;
  Job* job = data;
  napi_value callback, global, argument, result;
  napi_get_reference_value(env, job->callback, &callback);
  napi_get_global(env, &global);
  napi_create_int32(env, 42, &argument);
  napi_call_function(env, global, callback, 1, &argument, &result);
  napi_delete_reference(env, job->callback);
  napi_delete_async_work(env, job->work);
  free(job);
}

static napi_value run(napi_env env, napi_callback_info info) {
  size_t argc = 1;
  napi_value callback, name, global, value;
  napi_get_cb_info(env, info, &argc, &callback, NULL, NULL);
  // Any call that checks for a pending exception, as a property read does.
  napi_get_global(env, &global);
  if (napi_get_named_property(env, global, "Object", &value) == napi_pending_exception) {
    napi_value error;
    napi_get_and_clear_last_exception(env, &error);
    napi_throw(env, error);
    return NULL;
  }
  Job* job = malloc(sizeof *job);
  napi_create_reference(env, callback, 1, &job->callback);
  napi_create_string_utf8(env, "mini", NAPI_AUTO_LENGTH, &name);
  napi_create_async_work(env, NULL, name, execute, complete, job, &job->work);
  napi_queue_async_work(env, job->work);
  return NULL;
}

NAPI_MODULE_INIT() {
  napi_value fn;
  napi_create_function(env, "run", NAPI_AUTO_LENGTH, run, NULL, &fn);
  napi_set_named_property(env, exports, "run", fn);
  return exports;
}
