#pragma once

#include <string>

#include "backend/domoticz/config.h"
#include "base/error.h"
#include "models/server_log.h"

namespace nidora::backend::domoticz {

// The request for the log lines after `after`: every level at once, in
// time order; from the second before the mark's, since the server gives
// only lines after the second it is handed and a line written later in the
// mark's own second would never come.
Query ServerLogQuery(const models::LogMark& after);

// An answer of that request: the lines not read before (those of the mark's
// second that came already are dropped), and the next mark. An answer
// without lines leaves the mark as it was.
base::Result<models::LogRead> DecodeServerLog(const std::string& body, const models::LogMark& after);

}  // namespace nidora::backend::domoticz
