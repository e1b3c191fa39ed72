/*
 * Maps the logger's four levels onto syslog priorities and writes records to the system log,
 * skipping any level the process's log mask drops. The mask is checked before the message's
 * description is built, and each line is tagged with the logger's subsystem and category.
 */
#include "helpers/OSLogZirudezeLogger.hpp"

#include <syslog.h>

namespace zirudeze::helpers {

int systemLogPriority(ZirudezeLogLevel level) noexcept {
  switch (level) {
    case ZirudezeLogLevel::verbose:
      return LOG_INFO;
    case ZirudezeLogLevel::debug:
      return LOG_DEBUG;
    case ZirudezeLogLevel::warning:
      return LOG_NOTICE;
    case ZirudezeLogLevel::error:
      return LOG_ERR;
  }
  // Reached only for a value outside the four listed levels; it is logged at info.
  return LOG_INFO;
}

OSLogZirudezeLogger::OSLogZirudezeLogger(SystemLog logger) : logger(std::move(logger)) {}

bool OSLogZirudezeLogger::keeps(ZirudezeLogLevel level) const {
  // setlogmask(0) reads the mask without changing it.
  return (setlogmask(0) & LOG_MASK(systemLogPriority(level))) != 0;
}

void OSLogZirudezeLogger::log(const ZirudezeLogMessage& message) const {
  if (!keeps(message.level)) return;
  const std::string text = message.description();
  // The text is an argument, never the format.
  syslog(systemLogPriority(message.level), "[%s:%s] %s", logger.subsystem.c_str(), logger.category.c_str(),
         text.c_str());
}

}  // namespace zirudeze::helpers
