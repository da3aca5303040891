// The cases of a sweep handed out over MPI (see mpi_dispatch.h). Built without MPI, every start is a
// local run.
#include <cstdio>
#include <cstdlib>

#include <sweep/mpi_dispatch.h>

#ifdef TAVIRO_SWEEP_MPI
#include <mpi.h>
#endif

namespace taviro::sweep {

namespace {

// Started by a launcher: OpenMPI's mpirun, or a PMI/PMIx launcher such as srun.
bool launchedByMpi() {
  // Only the presence of a variable counts, not its value.
  for (const char* name : {"OMPI_COMM_WORLD_SIZE", "PMIX_RANK", "PMI_SIZE", "PMI_RANK"}) {
    if (std::getenv(name) != nullptr)
      return true;
  }
  return false;
}

}  // namespace

#ifdef TAVIRO_SWEEP_MPI

namespace {

// Messages, all small int arrays: a free slot asks (kAsk: nothing), rank 0 answers (kAnswer: a case
// index or -1 for no more), an ended case is told (kDone: index, 1 when it failed).
constexpr int kAsk = 1;
constexpr int kAnswer = 2;
constexpr int kDone = 3;

// Rank 0 serves its own slots and the other ranks from one queue. It keeps its own counters, since
// the inner queue sees only the takes: cases reported by message never reach that queue's report.
class RankZero : public Dispatcher {
 public:
  RankZero(std::vector<int> toRun, int ranks) : queue_(std::move(toRun)), others_(ranks - 1) {}
  int take() override {
    const int index = queue_.take();
    if (index >= 0)
      ++handedOut_;
    return index;
  }
  void report(int, const Outcome& outcome) override {
    ++done_;
    failed_ += outcome.status != CaseStatus::ok;
  }
  bool othersDone() override {
    int waiting = 0;
    MPI_Status status;
    // Drains all messages that have arrived and returns without blocking when there are none, so
    // the loop can go on tending its own processes.
    while (MPI_Iprobe(MPI_ANY_SOURCE, MPI_ANY_TAG, MPI_COMM_WORLD, &waiting, &status) == MPI_SUCCESS &&
           waiting) {
      int message[2] = {0, 0};
      // Receives by the probed source and tag, so this is the message just seen; two ints fit both
      // kinds a rank sends.
      MPI_Recv(message, 2, MPI_INT, status.MPI_SOURCE, status.MPI_TAG, MPI_COMM_WORLD, MPI_STATUS_IGNORE);
      if (status.MPI_TAG == kDone) {
        ++done_;
        failed_ += message[1];
      } else if (status.MPI_TAG == kAsk) {
        int answer = queue_.take();
        // Any negative result goes out as -1. Each rank stops asking after its first -1, so
        // stopped_ counts a rank once.
        if (answer < 0) {
          answer = -1;
          ++stopped_;
        } else {
          ++handedOut_;
        }
        MPI_Send(&answer, 1, MPI_INT, status.MPI_SOURCE, kAnswer, MPI_COMM_WORLD);
      }
    }
    return stopped_ == others_;
  }
  bool wantsFastPolling() const override { return others_ > 0; }
  // Running covers all ranks: 12 handed out and 9 done gives 3.
  Counts counts() const override { return Counts{queue_.counts().total, done_, failed_, handedOut_ - done_}; }

 private:
  LocalQueue queue_;
  int others_;
  int stopped_ = 0;  // ranks told that no case will come
  int handedOut_ = 0;
  int done_ = 0;
  int failed_ = 0;
};

// Gets its cases from rank 0 without ever waiting for the answer. At most one question is open at
// a time, however many slots are free; take returns kNothingYet until the answer arrives, and the
// loop calls it again on a later pass.
class OtherRank : public Dispatcher {
 public:
  int take() override {
    if (finished_)
      return kNoMore;
    if (!asking_) {
      int nothing[2] = {0, 0};
      MPI_Send(nothing, 2, MPI_INT, 0, kAsk, MPI_COMM_WORLD);
      // The receive stays open across calls, so its buffer and request are members; answer_ holds
      // nothing valid until MPI_Test reports arrival.
      MPI_Irecv(&answer_, 1, MPI_INT, 0, kAnswer, MPI_COMM_WORLD, &request_);
      asking_ = true;
    }
    int arrived = 0;
    MPI_Test(&request_, &arrived, MPI_STATUS_IGNORE);
    if (!arrived)
      return kNothingYet;
    asking_ = false;
    if (answer_ < 0) {
      // Remembered, so that a later take sends no further question and rank 0 is not asked again.
      finished_ = true;
      return kNoMore;
    }
    return answer_;
  }
  void report(int index, const Outcome& outcome) override {
    int message[2] = {index, outcome.status != CaseStatus::ok ? 1 : 0};
    MPI_Send(message, 2, MPI_INT, 0, kDone, MPI_COMM_WORLD);
  }
  // Fast only while an answer is due; otherwise the end of a child wakes the loop by signal.
  bool wantsFastPolling() const override { return asking_; }
  Counts counts() const override { return Counts{}; }
  bool showsProgress() const override { return false; }

 private:
  bool asking_ = false;
  bool finished_ = false;
  int answer_ = -1;
  MPI_Request request_ = MPI_REQUEST_NULL;
};

}  // namespace

// Without a launcher MPI is never initialized, and the defaults of rank 0, size 1 and one rank per
// node describe a local run.
MpiSession::MpiSession(int& argc, char**& argv) {
  if (!launchedByMpi())
    return;
  int provided = 0;
  MPI_Init_thread(&argc, &argv, MPI_THREAD_SINGLE, &provided);
  initialized_ = true;
  MPI_Comm_rank(MPI_COMM_WORLD, &rank_);
  MPI_Comm_size(MPI_COMM_WORLD, &size_);
  MPI_Comm node = MPI_COMM_NULL;
  // Groups the ranks that can share memory, which gives the number on this machine; the
  // communicator serves only for that count and is freed at once.
  if (MPI_Comm_split_type(MPI_COMM_WORLD, MPI_COMM_TYPE_SHARED, rank_, MPI_INFO_NULL, &node) == MPI_SUCCESS &&
      node != MPI_COMM_NULL) {
    MPI_Comm_size(node, &ranksOnNode_);
    MPI_Comm_free(&node);
  }
}

MpiSession::~MpiSession() {
  if (initialized_)
    MPI_Finalize();
}

// A broadcast is collective: every rank has to make the matching call, or the others may wait
// forever. Rank 0's value overwrites what the other ranks pass in.
bool MpiSession::agree(bool rankZeroSaysGo) const {
  if (!initialized_)
    return rankZeroSaysGo;
  int go = rankZeroSaysGo ? 1 : 0;
  MPI_Bcast(&go, 1, MPI_INT, 0, MPI_COMM_WORLD);
  return go != 0;
}

void MpiSession::barrier() const {
  if (initialized_)
    MPI_Barrier(MPI_COMM_WORLD);
}

// MPI_Abort ends the other ranks too, which may be in the middle of their loops and would never
// reach a barrier. std::exit does not run the destructors of main's local objects, so the
// session's destructor is skipped.
void MpiSession::abort(int code) const {
  if (initialized_)
    MPI_Abort(MPI_COMM_WORLD, code);
  std::exit(code);
}

std::unique_ptr<Dispatcher> makeDispatcher(const MpiSession& session, std::vector<int> toRun) {
  if (session.rank() != 0)
    return std::make_unique<OtherRank>();
  // A single rank under a launcher gets the local queue and exchanges no messages. Other ranks
  // ignore toRun, since their indices come from rank 0.
  if (session.size() > 1)
    return std::make_unique<RankZero>(std::move(toRun), session.size());
  return std::make_unique<LocalQueue>(std::move(toRun));
}

#else  // built without MPI

// Ends the process when a launcher is detected; otherwise the defaults stand for a single local
// rank, and agree and barrier have nobody to talk to.
MpiSession::MpiSession(int&, char**&) {
  (void)initialized_;
  (void)ranksOnNode_;
  if (launchedByMpi()) {
    // Each rank would run every case into the same folders.
    std::fprintf(stderr, "taviro-sweep: built without MPI: start it without mpirun or srun\n");
    std::exit(1);
  }
}
MpiSession::~MpiSession() = default;
bool MpiSession::agree(bool rankZeroSaysGo) const {
  return rankZeroSaysGo;
}
void MpiSession::barrier() const {}
void MpiSession::abort(int code) const {
  std::exit(code);
}
std::unique_ptr<Dispatcher> makeDispatcher(const MpiSession&, std::vector<int> toRun) {
  return std::make_unique<LocalQueue>(std::move(toRun));
}

#endif

}  // namespace taviro::sweep
