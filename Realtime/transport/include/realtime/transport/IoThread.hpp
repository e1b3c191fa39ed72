#pragma once

#include <memory>

#include <boost/asio/io_context.hpp>

#include "concurrency/WaitLender.hpp"

namespace zirudeze::realtime::transport {

// The one I/O context every realtime socket of the process runs on, served by one thread that starts
// on first use and is never joined (handlers keep their sessions alive, so nothing waits on itself).
boost::asio::io_context& ioContext();

// Lets a thread that waits for what the context's handlers hand it run the context itself meanwhile, in
// the I/O thread's place (one thread runs it at a time).
std::shared_ptr<concurrency::WaitLender> ioWaitLender();

namespace detail {
bool runHereIfIdle(void (*work)(void*), void* context);
}  // namespace detail

// Runs `work` on the calling thread, as a handler of the context would run, where no thread runs the
// context now (a consumer has just stopped running it); false, with nothing run, otherwise. Never on
// the thread running the context, whose posts cost nothing.
template <class Work>
bool runHereIfIdle(Work& work) {
  return detail::runHereIfIdle([](void* given) { (*static_cast<Work*>(given))(); }, &work);
}

// Tells the context's runners of work just posted to the context from outside it, so it runs soon even
// while no thread runs the context.
void notePosted();

// True on the thread running the context: the I/O thread, or a consumer lending itself.
bool onIoThread() noexcept;

}  // namespace zirudeze::realtime::transport
