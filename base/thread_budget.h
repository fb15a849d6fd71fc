#pragma once

namespace velmora {

// One budget of busy threads for the whole process: no more threads compute at once than the
// machine has cores, whether they are a batch's workers or the helpers one conversion starts.
// A conversion counts its own thread with BusyThread; a step that could use more threads asks
// HelperThreads for the cores nobody else is using and runs on what it gets (possibly none).

// Marks the calling thread busy for the object's lifetime. Holders nest: a thread counts once,
// so a batch worker that stays busy between its files keeps its core through every conversion
// it runs.
class BusyThread {
  public:
    BusyThread();
    ~BusyThread();
    BusyThread(const BusyThread&) = delete;
    BusyThread& operator=(const BusyThread&) = delete;
};

// Up to `wanted` extra threads' worth of the cores left over; given back on destruction.
class HelperThreads {
  public:
    explicit HelperThreads(int wanted);
    ~HelperThreads();
    HelperThreads(const HelperThreads&) = delete;
    HelperThreads& operator=(const HelperThreads&) = delete;

    // How many helper threads the caller may run besides itself (0 when the cores are taken).
    int Granted() const { return granted_; }

  private:
    int granted_ = 0;
};

// The number of cores the budget shares out: those the process may run on now (at least 1).
// Under taskset or a container's cpuset a second thread on the one allowed core only takes turns
// with the first.
int CoreBudget();

}  // namespace velmora
