#pragma once
// A call's body as the engine hands it over: read piece by piece, without
// blocking the main loop, so that a command can take it as it arrives.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "core/result.hpp"
#include "shell/command.hpp"

namespace tavelo::shell {

class BodyStream {
 public:
  using Done = std::function<void(Result<std::size_t>)>;
  virtual ~BodyStream() = default;
  // The body's size, when the engine knows it before it is read.
  virtual std::optional<std::uint64_t> size() const = 0;
  // Reads up to into.size() bytes into `into` and calls `done` once with the
  // count, 0 at the end, or a failure. `done` may run before read returns;
  // `into` stays the reader's until then. One read at a time; main loop only.
  virtual void read(std::span<std::uint8_t> into, Done done) = 0;
};

using BodyPtr = std::shared_ptr<BodyStream>;

// The size of the pieces a body is read in, where nothing says otherwise.
inline constexpr std::size_t kBodyPiece = 256 * 1024;

// A body already in memory: empty bodies, and the tests.
BodyPtr memory_body(std::string bytes);

// Where a pumped body's pieces go.
class BodySink {
 public:
  virtual ~BodySink() = default;
  // Room for the next piece (never empty).
  virtual std::span<std::uint8_t> space() = 0;
  // The first n bytes of the last space() hold the next piece; a failure
  // stops the reading with its text.
  virtual Result<void> took(std::size_t n) = 0;
  // Called once: the body ended (ok), could not be read, or took() failed.
  virtual void end(Result<void> outcome) = 0;
};

// Reads the body into the sink until it ends or fails. Reads that finish at
// once loop here rather than nest, so a long body costs no stack.
void pump_body(BodyPtr body, std::shared_ptr<BodySink> sink);

// The whole body in one buffer (sized up front when the size is known), or
// the failure text.
void read_whole_body(BodyPtr body, std::function<void(Result<RawBody>)> done);

inline constexpr std::string_view kBodyUnreadable = "the call's body could not be read";

}  // namespace tavelo::shell
