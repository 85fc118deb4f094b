#include "batch/scheduler.h"

#include <unistd.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "base/errors.h"

namespace kelvarn {

namespace {

// Whether the part of the square that a search read lies inside `decoded`.
bool ReadInside(const SpotResult& r, std::int32_t w, std::int32_t h, const TRect& decoded) {
  const auto [x0, x1, y0, y1] = InsideImage({r.x_first, r.x_last, r.y_first, r.y_last}, w, h);
  if (x0 > x1 || y0 > y1) return true;
  return x0 >= decoded.Left && x1 < decoded.Right && y0 >= decoded.Top && y1 < decoded.Bottom;
}

// Whether a failure is a refused allocation: "Out of system resources", or
// a decoder's own message for one (RefusedAllocation).
bool OutOfResources(const std::exception_ptr& failure) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::bad_alloc&) {
    return true;
  } catch (const EOutOfResources&) {
    return true;
  } catch (const RefusedAllocation&) {
    return true;
  } catch (...) {
  }
  return false;
}

// A file given up for now because every file held waits for more memory:
// it is read again once the earliest of them has its memory.
struct Deferred {};

// The bytes a string holds beside its own object.
std::int64_t HeapBytes(const std::string& s) {
  return s.capacity() > 15 ? static_cast<std::int64_t>(s.capacity() + 1) : 0;
}

// The bytes a finished record holds, near enough: its strings, lines and
// recorded pixels beside its own size.
std::int64_t HeldBytes(const FileRecord& r) {
  std::int64_t bytes = sizeof(FileRecord);
  for (const std::string* s : {&r.name, &r.iso_time, &r.thumbnail, &r.message, &r.flags_text})
    bytes += HeapBytes(*s);
  for (const std::string& line : r.lines)
    bytes += static_cast<std::int64_t>(sizeof(std::string)) + HeapBytes(line);
  bytes += static_cast<std::int64_t>(r.result.recorded.capacity() *
                                     sizeof(std::pair<std::int32_t, std::int32_t>));
  if (r.failure) bytes += 256;  // the exception and its message
  return bytes;
}

}  // namespace

SpotResult MeasureInSquare(WorkState& state, const Directory& in, const std::string& name,
                           const RadiusSource& radius, std::optional<std::int32_t> known_radius,
                           CentroidRule centroid, const MainSpotSettings& main,
                           RecordingSurface* drawn, std::vector<std::string>& lines) {
  NullSurface nothing;
  Surface* target = &nothing;
  if (drawn != nullptr) {
    drawn->Clear();
    target = drawn;
  }
  Surface& surface = *target;
  LineRecorder console;
  SpotResult result;
  if (known_radius) {
    const std::int32_t r = *known_radius;
    TRect decoded{};
    state.LoadWorkBitmapIn(
        in, name, [&](std::int32_t w, std::int32_t h) { return decoded = SquareRegion(w, h, r); });
    const WorkImage& image = *state.WorkBitmap;
    result = FindSpot(image, radius, surface, console, centroid, main);
    if (!ReadInside(result, image.Width(), image.Height(), decoded)) {
      // The radius text changed under the run: measure on the whole picture.
      console.lines.clear();
      if (drawn != nullptr) drawn->Clear();
      state.LoadWorkBitmapIn(in, name);
      result = FindSpot(*state.WorkBitmap, radius, surface, console, centroid, main);
    }
  } else {
    state.LoadWorkBitmapIn(in, name);
    result = FindSpot(*state.WorkBitmap, radius, surface, console, centroid, main);
  }
  lines = std::move(console.lines);
  return result;
}

// The bytes that the workers hold at once. A worker takes its file's bytes
// before reading them, then grows its share by the working image and the
// decoder's buffers once the picture's size is known, and gives all of it
// back after the file.
class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t limit) : limit_(limit) {}

  // The `bytes` of a new file, the file of `order`: waits while a worker
  // waits to grow or to be alone (they come first), then until the bytes
  // fit, or until nothing is held when the file is the earliest not yet
  // measured (so that records waiting for their turn never keep that file
  // out, and no later one passes the limit). `alone`: until nothing is
  // held, and then keeps every other file out until these bytes are given
  // back.
  void Take(std::int64_t bytes, bool alone, std::size_t order) {
    std::unique_lock lock(mutex_);
    if (alone) ++alone_waiting_;
    changed_.wait(lock, [&] {
      if (alone_) return false;
      if (alone) return holders_ == 0;
      return alone_waiting_ == 0 && growing_.empty() &&
             ((holders_ == 0 && order <= earliest_) || held_ + bytes <= limit_);
    });
    if (alone) --alone_waiting_;
    held_ += bytes;
    ++holders_;
    alone_ = alone;
  }

  // `more` bytes for a worker that holds some for the file of `order`:
  // waits until they fit or the worker is the only one holding. When every
  // worker holding waits so, the one with the latest file is told to give
  // up its file for now (Deferred), so that the earliest goes on.
  void Grow(std::int64_t more, std::size_t order) {
    std::unique_lock lock(mutex_);
    const auto fits = [&] { return holders_ == 1 || held_ + more <= limit_; };
    if (!fits()) {
      growing_.insert(order);
      changed_.notify_all();
      changed_.wait(lock, [&] {
        return fits() || (growing_.size() == holders_ && *growing_.rbegin() == order);
      });
      growing_.erase(order);
      changed_.notify_all();
      if (!fits()) throw Deferred{};
    }
    held_ += more;
  }

  // Gives back all that a worker held for its file.
  void Give(std::int64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
      --holders_;
      if (holders_ == 0) alone_ = false;
    }
    changed_.notify_all();
  }

  // The `bytes` of a finished record that waits for its turn, held without
  // waiting (the record exists already), until Unpark gives them back.
  void Park(std::int64_t bytes) {
    std::lock_guard lock(mutex_);
    held_ += bytes;
  }
  void Unpark(std::int64_t bytes) {
    {
      std::lock_guard lock(mutex_);
      held_ -= bytes;
    }
    changed_.notify_all();
  }

  // The order of the earliest file not yet measured, or later (it never
  // goes back, whatever order the calls come in).
  void SetEarliest(std::size_t order) {
    {
      std::lock_guard lock(mutex_);
      earliest_ = std::max(earliest_, order);
    }
    changed_.notify_all();
  }

 private:
  const std::int64_t limit_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::int64_t held_ = 0;
  std::size_t holders_ = 0;        // workers holding bytes for a file
  std::size_t alone_waiting_ = 0;  // workers waiting to measure a file alone
  std::set<std::size_t> growing_;  // the files of the workers waiting to grow
  std::size_t earliest_ = 0;       // the earliest file not yet measured
  bool alone_ = false;
};

struct Scheduler::Slot {
  std::string name;
  std::unique_ptr<FileRecord> record;  // once measured
  std::int64_t bytes = 0;              // what the record holds, from the budget
};

// What a worker holds of the budget for its file, and how it measures it.
struct Scheduler::Attempt {
  std::size_t order = 0;  // the file's place among those added
  std::int64_t held = 0;
  bool holding = false, grown = false;
  bool alone = false;            // measured alone, after memory was refused beside others
  std::optional<FileTime> time;  // from the bytes read
  bool read = false;             // `time` was taken
  RecordingSurface drawn;

  // Before each try at the file.
  void Restart() {
    held = 0;
    holding = grown = read = false;
    time.reset();
  }
};

// The state of the files measured on the caller's thread.
struct Scheduler::Caller {
  explicit Caller(const PictureKinds& kinds) : state(kinds) {}
  WorkState state;
  Attempt attempt;
};

Scheduler::Scheduler(const PictureKinds& kinds, const Directory& directory,
                     const RadiusSource& radius, SchedulerSettings settings)
    : kinds_(kinds),
      directory_(directory),
      radius_(radius),
      settings_(std::move(settings)),
      known_radius_(RadiusOfText(radius.RadiusText())),
      budget_(std::make_unique<MemoryBudget>(settings_.memory_budget)) {
  const int jobs = settings_.jobs < 1 ? 1 : settings_.jobs;
  if (jobs == 1 && settings_.measure_on_caller) {
    on_caller_ = std::make_unique<Caller>(kinds_);
    Hook(on_caller_->state, on_caller_->attempt);
    return;
  }
  workers_.reserve(static_cast<std::size_t>(jobs));
  for (int j = 0; j < jobs; ++j) {
    try {
      workers_.emplace_back([this] { Work(); });
    } catch (const std::system_error&) {
      if (workers_.empty()) ThrowOutOfResources();
      break;
    }
  }
  // (The workers read their count only once they have a file, which Add
  // gives only after this.)
}

Scheduler::~Scheduler() {
  {
    std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  // No record is taken any more: a file waiting for the memory of those
  // records goes on once nothing else is held.
  budget_->SetEarliest(SIZE_MAX);
  for (std::thread& t : workers_) t.join();
}

void Scheduler::Add(std::string name) {
  {
    std::lock_guard lock(mutex_);
    slots_.push_back(Slot{std::move(name), nullptr, 0});
  }
  changed_.notify_all();
}

std::size_t Scheduler::Pending() const {
  std::lock_guard lock(mutex_);
  return slots_.size();
}

std::optional<FileRecord> Scheduler::Next(bool wait) {
  if (on_caller_) {
    if (!wait || Pending() == 0) return std::nullopt;
    return MeasureOnCaller();
  }
  std::unique_lock lock(mutex_);
  if (slots_.empty()) return std::nullopt;
  if (wait) changed_.wait(lock, [&] { return slots_.front().record != nullptr; });
  if (slots_.front().record == nullptr) return std::nullopt;
  FileRecord record = std::move(*slots_.front().record);
  const std::int64_t bytes = slots_.front().bytes;
  slots_.pop_front();
  ++first_;
  lock.unlock();
  budget_->Unpark(bytes);
  return record;
}

FileRecord Scheduler::MeasureOnCaller() {
  std::string name;
  {
    std::lock_guard lock(mutex_);
    name = std::move(slots_.front().name);
    slots_.pop_front();
    on_caller_->attempt.order = first_++;
  }
  // The only file measured, so the earliest: it is never kept waiting.
  budget_->SetEarliest(on_caller_->attempt.order);
  return Measure(on_caller_->state, on_caller_->attempt, name);
}

void Scheduler::Hook(WorkState& state, Attempt& a) {
  state.SetFileSized([this, &a](std::int64_t bytes) {
    if (a.holding) return;  // the same file loaded again in full
    budget_->Take(bytes, a.alone, a.order);
    a.holding = true;
    a.held = bytes;
  });
  state.SetAdmission([this, &a](std::int32_t w, std::int32_t h, std::int64_t decoder_bytes) {
    if (a.grown) return;
    const std::int64_t more = std::int64_t{w} * h * std::int64_t{sizeof(TColor)} + decoder_bytes;
    budget_->Grow(more, a.order);
    a.held += more;
    a.grown = true;
  });
  if (settings_.times)
    state.SetFileRead([&a, rule = settings_.time_rule](std::span<const std::uint8_t> bytes,
                                                       const FileModified& modified) {
      if (!a.read) a.time = TimeOfFileBytes(bytes, modified, rule);
      a.read = true;
    });
}

FileRecord Scheduler::Measure(WorkState& state, Attempt& a, const std::string& name) {
  const bool thumbnails = static_cast<bool>(settings_.thumbnail);
  for (a.alone = false;;) {
    FileRecord r;
    r.name = name;
    r.main_measured = settings_.main.measure;
    a.Restart();
    bool deferred = false;
    try {
      r.result =
          MeasureInSquare(state, directory_, name, radius_, known_radius_, settings_.centroid,
                          settings_.main, thumbnails ? &a.drawn : nullptr, r.lines);
      r.damaged = state.LoadedPicture->Damaged();
      if (thumbnails)
        r.thumbnail = settings_.thumbnail({*state.WorkBitmap, r.result, a.drawn.Drawn()});
    } catch (const Deferred&) {
      deferred = true;
    } catch (...) {
      r.failure = std::current_exception();
    }
    state.Release();
    if (a.holding) budget_->Give(a.held);
    if (deferred) continue;
    // Memory refused beside other pictures: once more, alone, so that
    // several jobs succeed wherever one does.
    if (r.failure && !a.alone && workers_.size() > 1 && OutOfResources(r.failure)) {
      a.alone = true;
      continue;
    }
    r.time = a.time;
    if (!r.failure) {
      CompleteMeasured(r, settings_.centroid, settings_.alignment);
      return r;
    }
    try {
      r.Rethrow();
    } catch (const std::exception& e) {
      if (settings_.describe) r.message = settings_.describe(e);
    } catch (...) {
    }
    CompleteFailed(r);
    return r;
  }
}

void Scheduler::Work() {
  WorkState state(kinds_);
  Attempt attempt;
  Hook(state, attempt);
  for (;;) {
    std::string name;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stop_ || next_ < first_ + slots_.size(); });
      if (stop_) return;
      attempt.order = next_++;
      name = slots_[attempt.order - first_].name;
    }
    auto record = std::make_unique<FileRecord>(Measure(state, attempt, name));
    const std::int64_t bytes = HeldBytes(*record);
    // (Before the record is there to take, so before it is given back.)
    budget_->Park(bytes);
    std::size_t earliest;
    {
      std::lock_guard lock(mutex_);
      if (stop_) return;
      Slot& slot = slots_[attempt.order - first_];
      slot.record = std::move(record);
      slot.bytes = bytes;
      while (earliest_ < first_ + slots_.size() && slots_[earliest_ - first_].record != nullptr)
        ++earliest_;
      earliest = earliest_;
    }
    budget_->SetEarliest(earliest);
    changed_.notify_all();
    if (settings_.ready_fd >= 0) {
      const std::uint64_t one = 1;
      [[maybe_unused]] const ssize_t n = ::write(settings_.ready_fd, &one, sizeof one);
    }
  }
}

}  // namespace kelvarn
