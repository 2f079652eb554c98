// The points of one picture, in order, computed ahead on every core.
//
// The program's thread takes the results one by one, in the order it plots
// them, exactly as if it iterated each point itself; workers compute up to
// sixty-four rows ahead. Only how soon a result is ready depends on the threads, never
// the result: every point is iterated on its own from its start.
//
//   engine::Stream s(engine::Job::mandelbrot(x0, y0, sz, r));
//   for (...each point in order...) { int16_t i = s.next(); ...plot...; if (key) break; }
//   // leaving the scope (or s.stop()) cancels the work ahead; the workers park
//
// The workers live on between pictures, parked and holding no work; a
// picture's end or stop returns only once every one of them has left it. A
// child of fork() starts workers of its own for its pictures; a stream open
// at the fork is of no use in the child (its workers are the parent's), and
// may only be destroyed there.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/escape.h"
#include "engine/choice/choice.h"
#include "engine/kernels/kernel.h"

namespace engine {

// Name of the environment variable that caps the number of threads.
inline constexpr const char *threads_variable = "FRACTALS_THREADS";

// The threads a picture is computed with: the processors this process may
// run on, capped by FRACTALS_THREADS when that holds a positive number.
int thread_count();

class Stream {
 public:
  // With threads <= 1 the points are computed in the caller's thread, a
  // little ahead of next(); with more, threads - 1 workers compute them and
  // the caller's thread, which plots, makes up the number: it computes runs
  // of its own only while it would wait for theirs.
  explicit Stream(const Job &job, int threads = thread_count(), Kernel kernel = Kernel::automatic);
  ~Stream();
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  // The result of the next point in plotting order: the step at which it
  // escaped, or 0. Cheap when the point is ready; otherwise waits for it,
  // with a short spin before it sleeps. After the last point, or after
  // stop(), it gives 0.
  int16_t next() {
    if (left_ > 0) {
      --left_;
      return *at_++;
    }
    return next_run();
  }

  // Cancels the work ahead and returns once no worker computes for this
  // picture any more. Safe to call twice.
  void stop();

  // The workers the picture is computed with (0 when the caller's thread
  // computes alone).
  int workers() const;

  // Runs of 30 points handed out so far, the reader's own among them; and
  // the same as it stood when stop() cancelled the work ahead (so far, before
  // a stop): what was claimed after the cancel is the difference.
  int claimed_runs() const;
  int claimed_at_stop() const;

  // The turns each kernel has computed of this picture so far, by the
  // kernel's value; ticks in the time-stamp counter's units on x86-64,
  // nanoseconds elsewhere.
  Tallies tallies() const;

 private:
  // The rest of the run being read: a ready point costs a load, inline.
  const int16_t *at_ = nullptr;
  int left_ = 0;
  int16_t next_run();

  struct State;
  std::unique_ptr<State> s_;
};

namespace detail {

// The steps of a stream's construction, for the tests: a hook called at each
// may throw there as an allocation would. `open` comes after workers may have
// started on the picture.
enum class Stage : uint8_t { state, pool, open };
extern void (*construction_hook)(Stage);

// For the benchmark: when set, called by every worker as it joins a
// picture, before it computes (how long the wake-ups take).
extern void (*worker_joined)();

// Workers in a picture now, over the whole process: none once every stream
// has stopped.
int attached_workers();

}  // namespace detail

}  // namespace engine
