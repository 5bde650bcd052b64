// What each host gives the target lock's steps (target_lock_common.cc):
// the name a lock goes by, and taking, keeping and letting go of the means
// that hold it. Each host's file says how it holds a lock.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "host/host.h"
#include "host/target_lock.h"

namespace vrix::host {

struct LockName {
  // The target's host path with the directories on the way resolved (the
  // last component as spelled, whether it is there or not).
  std::string path;
  bool device = false;  // the host reports a character device there
};

LockName lockNameOf(const std::string& hostPath);

enum class Attempt : std::uint8_t { taken, busy, failed };

struct LockAttempt {
  Attempt result = Attempt::failed;
  Status status;  // why it failed
};

// Makes ready the means of the lock called `key` (hexadecimal digits);
// a failure means this host has no lock here.
Status openLockMeans(const std::string& key, LockMeans& means);

// Takes the lock if it is free, without waiting.
LockAttempt tryLockMeans(LockMeans& means);

// Waits for the lock for at most `bound`: busy when the bound has passed.
LockAttempt waitLockMeans(LockMeans& means, std::chrono::milliseconds bound);

// Keeps a lock that was taken for the rest of the run, at the least cost
// to the run.
void keepLockMeans(LockMeans& means);

// Lets the lock go, if it was taken, and frees its means.
void releaseLockMeans(LockMeans& means);

// The process that holds the lock now, where the host can tell; else 0.
long long lockHolder(const LockMeans& means);

}  // namespace vrix::host
