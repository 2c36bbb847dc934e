// What one JavaScript environment's instance of the add-on shares among its
// calls: whether that environment is exiting.
#ifndef DLC_CHECKSUM_ADDON_STATE_H_
#define DLC_CHECKSUM_ADDON_STATE_H_

#include "worker.h"

struct AddonState {
  // Set on the process's 'exit' event. Workers hold their own reference, so
  // a pool thread can still read it while the environment goes away.
  StopFlag exiting = new_stop_flag();
};

#endif  // DLC_CHECKSUM_ADDON_STATE_H_
