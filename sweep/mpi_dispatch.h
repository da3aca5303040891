// The cases of a sweep handed out over MPI: rank 0 keeps the queue, runs cases itself and answers the
// other ranks, each of which asks for one case whenever one of its slots is free (cases differ in cost,
// so a fixed share per rank would leave ranks idle). Every rank writes its cases' folders itself; the
// output folder must be one that all ranks see (a shared file system on a cluster).
#pragma once

#include <memory>
#include <vector>

#include <sweep/sweep.h>

namespace taviro::sweep {

// MPI for the lifetime of the object when the program was started by an MPI launcher (mpirun, srun);
// a plain start stays a local run and needs no MPI at all.
class MpiSession {
 public:
  MpiSession(int& argc, char**& argv);
  ~MpiSession();
  MpiSession(const MpiSession&) = delete;
  MpiSession& operator=(const MpiSession&) = delete;

  bool active() const { return size_ > 1; }
  int rank() const { return rank_; }
  int size() const { return size_; }
  // The ranks that share this rank's machine (1 without MPI): they share its cores.
  int ranksOnThisNode() const { return ranksOnNode_; }
  // Every rank learns rank 0's verdict (true: go on).
  bool agree(bool rankZeroSaysGo) const;
  void barrier() const;
  [[noreturn]] void abort(int code) const;

 private:
  bool initialized_ = false;
  int rank_ = 0;
  int size_ = 1;
  int ranksOnNode_ = 1;
};

// Rank 0's dispatcher (with the indices of the cases to run) or another rank's.
std::unique_ptr<Dispatcher> makeDispatcher(const MpiSession& session, std::vector<int> toRun);

}  // namespace taviro::sweep
