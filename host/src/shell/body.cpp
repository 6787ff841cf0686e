/*
 * Moves a body stream into a sink piece by piece. pump_body asks the sink for space and reads into
 * it, and a read may finish inside the call or later through its callback. read_whole_body uses a
 * sink that gathers every byte into one buffer shared with the result. That buffer is sized from
 * the body's announced size when there is one.
 */
#include "shell/body.hpp"

#include <algorithm>
#include <cstring>
#include <utility>

namespace tavelo::shell {

namespace {

class MemoryBody final : public BodyStream {
 public:
  explicit MemoryBody(std::string bytes) : bytes_(std::move(bytes)) {}
  std::optional<std::uint64_t> size() const override { return bytes_.size(); }
  void read(std::span<std::uint8_t> into, Done done) override {
    // A read past the end gives 0, which the pump takes as the end of the body.
    std::size_t n = std::min(into.size(), bytes_.size() - at_);
    if (n) std::memcpy(into.data(), bytes_.data() + at_, n);
    at_ += n;
    done(n);
  }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
};

struct Pump {
  BodyPtr body;
  std::shared_ptr<BodySink> sink;
  bool in_read = false;                      // inside body->read right now
  std::optional<Result<std::size_t>> ready;  // what a read that finished at once gave
};

// Whether to read on after a piece arrived.
bool take(Pump& p, Result<std::size_t> got) {
  // Any read failure ends the sink with the fixed kBodyUnreadable text, not the body's own error.
  if (!got) {
    p.sink->end(fail(std::string(kBodyUnreadable)));
    return false;
  }
  if (*got == 0) {
    p.sink->end({});
    return false;
  }
  if (auto took = p.sink->took(*got); !took) {
    p.sink->end(std::move(took));
    return false;
  }
  return true;
}

void run(const std::shared_ptr<Pump>& p) {
  for (;;) {
    p->in_read = true;
    p->ready.reset();
    // A callback run inside read only records its result for the loop below. One run later resumes
    // pumping itself, so a body that answers at once loops here instead of recursing for each
    // piece.
    p->body->read(p->sink->space(), [p](Result<std::size_t> got) {
      if (p->in_read) {
        p->ready = std::move(got);
        return;
      }
      if (take(*p, std::move(got))) run(p);
    });
    p->in_read = false;
    if (!p->ready) return;  // the read finishes later and goes on from there
    if (!take(*p, std::move(*p->ready))) return;
  }
}

// Grown by hand: a vector would zero every byte before the body overwrites it.
struct Buffer {
  std::unique_ptr<std::uint8_t[]> bytes;
  std::size_t capacity = 0;
  void grow(std::size_t to, std::size_t keep) {
    std::unique_ptr<std::uint8_t[]> more(new std::uint8_t[to]);
    if (keep) std::memcpy(more.get(), bytes.get(), keep);
    bytes = std::move(more);
    capacity = to;
  }
};

class WholeSink final : public BodySink {
 public:
  WholeSink(std::optional<std::uint64_t> size, std::function<void(Result<RawBody>)> done)
      : buf_(std::make_shared<Buffer>()), done_(std::move(done)) {
    // One byte over the announced size shows the end without a second piece.
    if (size) buf_->grow(static_cast<std::size_t>(*size) + 1, 0);
  }
  std::span<std::uint8_t> space() override {
    // Grows only when full: twice the capacity, but at least kBodyPiece more. An announced 10
    // bytes gives capacity 11; once 11 are filled, the next space is max(22, 11 + kBodyPiece).
    if (filled_ == buf_->capacity) buf_->grow(std::max(buf_->capacity * 2, filled_ + kBodyPiece), filled_);
    return {buf_->bytes.get() + filled_, buf_->capacity - filled_};
  }
  Result<void> took(std::size_t n) override {
    filled_ += n;
    return {};
  }
  void end(Result<void> outcome) override {
    auto done = std::move(done_);
    if (!outcome) return done(std::move(outcome).take_error());
    // The span points into the shared Buffer, and RawBody keeps that pointer, so the bytes outlive
    // this sink.
    done(RawBody{std::span<const std::uint8_t>(buf_->bytes.get(), filled_), buf_});
  }

 private:
  std::shared_ptr<Buffer> buf_;
  std::size_t filled_ = 0;
  std::function<void(Result<RawBody>)> done_;
};

}  // namespace

BodyPtr memory_body(std::string bytes) { return std::make_shared<MemoryBody>(std::move(bytes)); }

void pump_body(BodyPtr body, std::shared_ptr<BodySink> sink) {
  if (!body) return sink->end({});
  auto p = std::make_shared<Pump>();
  p->body = std::move(body);
  p->sink = std::move(sink);
  run(p);
}

void read_whole_body(BodyPtr body, std::function<void(Result<RawBody>)> done) {
  // A null body counts as empty: size 0, and pump_body ends the sink at once.
  auto size = body ? body->size() : std::optional<std::uint64_t>(0);
  pump_body(std::move(body), std::make_shared<WholeSink>(size, std::move(done)));
}

}  // namespace tavelo::shell
