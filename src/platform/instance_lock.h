#pragma once

// Tells whether another copy of the program is already running.
class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // Takes the single-copy lock for this process. False when another running
    // copy holds it; that copy is not touched.
    virtual bool TryLock() = 0;
    // Whether another process holds the lock, asked without taking it: a
    // start at the same moment is not refused.
    virtual bool HeldElsewhere() = 0;
    // Gives the lock up and removes what it left on disk.
    virtual void Release() = 0;
};
