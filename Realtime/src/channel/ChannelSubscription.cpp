/*
 * Runs a channel's join and leave over its realtime client. subscribeWithError repeats
 * subscribeOnce, each try under its own timeout, up to the client's maxRetryAttempts, and sleeps
 * the delay retryDelay gives for the attempt number between tries. subscribeOnce connects the
 * client if it may, takes a fresh join reference, registers the channel, pushes phx_join, then
 * waits for the subscribed status. unsubscribe pushes phx_leave and waits for the unsubscribed
 * status under one limit. updateAuth and findAccessToken carry the token that the join payload and
 * later pushes use.
 */
#include <cstdio>

#include "RetryDelay.hpp"
#include "base/coding/JSONCoders.hpp"
#include "concurrency/CancellationError.hpp"
#include "helpers/HTTPFieldsBridging.hpp"
#include "helpers/SleepClock.hpp"
#include "helpers/WithTimeout.hpp"
#include "issuereporting/ReportIssue.hpp"
#include "realtime/RealtimeChannelV2.hpp"
#include "realtime/RealtimeError.hpp"

namespace zirudeze::realtime {

namespace {

// Formats a retry delay for the log: 1.5 gives "1.50". snprintf stops at the buffer, so a longer
// text is cut at 63 characters.
std::string twoDecimals(double value) {
  char text[64];
  std::snprintf(text, sizeof text, "%.2f", value);
  return text;
}

}  // namespace

// Returns as soon as one attempt returns, even one that sent no join. Only a TimeoutError leads to
// another try; any other error leaves at once. With maxAttempts 3: attempts 1 and 2 time out and
// each sleeps; attempt 3 times out, skips the sleep and throws RealtimeError. With 0 the loop
// never runs and it throws right away.
void RealtimeChannelV2::subscribeWithError() {
  const auto client = socket();
  // A channel whose client is gone still retries, with the default count and limit.
  const std::int64_t maxAttempts = client ? client->options().maxRetryAttempts : kDefaultMaxRetryAttempts;
  const double limit = client ? client->options().timeoutInterval : kDefaultTimeoutInterval;
  const std::string max = std::to_string(maxAttempts);
  const std::string quoted = "'" + topic_ + "'";

  logDebug("Starting subscription to channel " + quoted + " (attempt 1/" + max + ")");
  setStatus(RealtimeChannelStatus::subscribing);
  // Every way out leaves the channel subscribed or unsubscribed.
  struct Settle {
    RealtimeChannelV2& channel;
    // Runs on a return and on a throw alike, so an attempt that sent no join, or a cancel, does
    // not leave the channel in subscribing.
    ~Settle() {
      if (channel.status() != RealtimeChannelStatus::subscribed) channel.setStatus(RealtimeChannelStatus::unsubscribed);
    }
  } settle{*this};
  // Logs, then only builds the error: each caller throws it.
  const auto cancelled = [&] {
    logDebug("Subscription retry cancelled for channel " + quoted);
    return concurrency::CancellationError();
  };

  std::int64_t attempts = 0;
  while (attempts < maxAttempts) {
    ++attempts;
    const std::string attempt = std::to_string(attempts) + "/" + max;
    logDebug("Attempting to subscribe to channel " + quoted + " (attempt " + attempt + ")");
    try {
      // The limit bounds each attempt on its own, so the whole call can take about maxAttempts
      // times the limit plus the sleeps.
      const bool joined = helpers::withTimeout(limit, [this](std::stop_token stop) { return subscribeOnce(stop); });
      // No join went out when the client could not connect: that is no success to log.
      if (joined) logDebug("Successfully subscribed to channel " + quoted);
      return;
    } catch (const helpers::TimeoutError&) {
      logDebug("Subscribe timed out for channel " + quoted + " (attempt " + attempt + ")");
    } catch (const concurrency::CancellationError&) {
      throw cancelled();
    }
    // The last timeout does not sleep first: it ends the loop.
    if (attempts >= maxAttempts) {
      logError("Failed to subscribe to channel " + quoted + " after " + max + " attempts due to timeout");
      break;
    }
    const double delay = detail::retryDelay(attempts);
    logDebug("Retrying subscription to channel " + quoted + " in " + twoDecimals(delay) + " seconds...");
    try {
      helpers::currentSleepClock()->sleep(delay);
    } catch (const concurrency::CancellationError&) {
      throw cancelled();
    }
    // A socket that dropped during the sleep ends the retries as a cancel, not as a failure.
    const auto current = socket();
    if (!current || current->status() != RealtimeClientStatus::connected) {
      logDebug("Socket disconnected during retry delay for channel " + quoted + ", aborting subscription");
      throw cancelled();
    }
  }
  logError("Subscription to channel " + quoted + " failed after " + std::to_string(attempts) + " attempts");
  throw RealtimeError("Maximum retry attempts reached.");
}

// Swallows every error, cancels included; the status is still settled by subscribeWithError.
void RealtimeChannelV2::subscribe() {
  try {
    subscribeWithError();
  } catch (...) {
  }
}

// The block holds the client only while the join is sent, so the wait below keeps no reference to
// it.
bool RealtimeChannelV2::subscribeOnce(const std::stop_token& stop) {
  {
    const auto client = socket();
    if (!client) return false;
    if (client->status() != RealtimeClientStatus::connected) {
      if (!client->options().connectOnSubscribe) {
        VM_REPORT_ISSUE(
            "You can't subscribe to a channel while the realtime client is not connected. Did you forget to call "
            "`realtime.connect()`?");
        return false;
      }
      // The client's connect blocks until it reports connected or its status stream ends, so the
      // status is checked again after it.
      client->connect();
      if (stop.stop_requested()) throw concurrency::CancellationError();
      if (client->status() != RealtimeClientStatus::connected) {
        logDebug("Socket failed to connect, cannot subscribe to channel " + topic_);
        return false;
      }
    }

    // The new join's reference comes first: once registered, the channel hears the lifecycle of its
    // previous join, and a late close of that one would take it out of the registry again.
    const std::string joinRef = client->makeRef();
    {
      const velmoria::base::MutexLock lock(mutex_);
      state_.joinRef = joinRef;
    }
    // A channel that left is out of the registry, and the replies to its join would reach nobody.
    if (!client->registerChannel(shared_from_this())) {
      VM_REPORT_ISSUE("Another channel holds the topic " + topic_ + " now, so this one cannot join it.");
      return false;
    }
    logDebug("Subscribing to channel " + topic_);
    // Presence is turned on in the join only when a presence callback is registered; the config is
    // written and copied under mutex_.
    const bool presenceEnabled = callbackManager_->hasPresenceCallback();
    RealtimeJoinConfig joinConfig;
    {
      const velmoria::base::MutexLock lock(mutex_);
      state_.config.presence.enabled = presenceEnabled;
      joinConfig = RealtimeJoinConfig{state_.config.broadcast, state_.config.presence, state_.clientChanges,
                                      state_.config.isPrivate};
    }
    // The token comes from findAccessToken, and the client-info header rides along as given.
    RealtimeJoinPayload payload{joinConfig, findAccessToken(*client),
                                client->options().headers[helpers::HTTPFieldNames::xClientInfo()]};
    logDebug("Subscribing to channel with body: " + velmoria::base::JSONEncoder{}.encodeToString(joinConfig));
    push("phx_join", joinRef, helpers::makeJSONObject(payload));
  }
  waitForStatus(RealtimeChannelStatus::subscribed, stop);
  return true;
}

// The status turns unsubscribing before the leave is pushed.
void RealtimeChannelV2::unsubscribe() {
  setStatus(RealtimeChannelStatus::unsubscribing);
  logDebug("Unsubscribing from channel " + topic_);
  const auto client = socket();
  const double limit = client ? client->options().timeoutInterval : kDefaultTimeoutInterval;
  try {
    // The leave and the wait for the server's close share one limit.
    helpers::withTimeout(limit, [this](std::stop_token stop) {
      push("phx_leave");
      waitForStatus(RealtimeChannelStatus::unsubscribed, stop);
    });
  } catch (const helpers::TimeoutError&) {
    // The server never closed the channel (the socket may be down): it counts as left all the same.
    setStatus(RealtimeChannelStatus::unsubscribed);
  }
}

// Sends no reference; an empty jwt goes out as a JSON null.
void RealtimeChannelV2::updateAuth(const std::optional<std::string>& jwt) {
  logDebug("Updating auth token for channel " + topic_);
  push("access_token", std::nullopt,
       helpers::JSONObject{{"access_token", jwt ? helpers::AnyJSON(*jwt) : helpers::AnyJSON(nullptr)}});
}

// A provider that gives no token, or throws, leaves the client's stored token as the answer.
std::optional<std::string> RealtimeChannelV2::findAccessToken(RealtimeClientProtocol& client) const {
  if (const auto& provider = client.options().accessToken) {
    try {
      if (auto token = provider()) return token;
    } catch (...) {
      // A failing provider falls back to the stored token.
    }
  }
  return client.accessToken();
}

}  // namespace zirudeze::realtime
