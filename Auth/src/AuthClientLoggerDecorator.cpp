/*
 * Forwards each log message to the wrapped logger with client_id added to its context, replacing
 * any existing one, and leaves level filtering to the wrapped logger.
 */
#include "auth/AuthClientLoggerDecorator.hpp"

namespace zirudeze::auth {

void AuthClientLoggerDecorator::log(const helpers::ZirudezeLogMessage& message) const {
  helpers::ZirudezeLogMessage decorated = message;
  decorated.additionalContext.insert_or_assign("client_id", helpers::AnyJSON(clientID));
  decoratee->log(decorated);
}

bool AuthClientLoggerDecorator::keeps(helpers::ZirudezeLogLevel level) const { return decoratee->keeps(level); }

}  // namespace zirudeze::auth
