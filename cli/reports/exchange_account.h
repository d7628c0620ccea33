#pragma once
// The words for how an exchange with the device ended: one place that turns
// what the line showed (ExchangeRecord) into the step that failed, the block
// and the refusals, and a message that says what happened and what to do.
// Every command, its text and its JSON use it.

#include <optional>
#include <string>

#include "cli/reports/exchange_report.h"
#include "protocol/exchange_record.h"

// The account of an exchange that did not succeed. `skippedPorts` lists the
// ports discovery leaves out, as SkippedPorts gives them (empty when none);
// `portsNamed` says the user chose the ports (--port, --serial, --location),
// so that the advice does not tell them to do so.
ExchangeReport AccountOfFailure(const ExchangeRecord& record, const std::string& skippedPorts,
                                bool portsNamed);

// The account of a download the user stopped: said per step reached, and
// whether the device may hold part of the image.
ExchangeReport AccountOfInterrupt(const ExchangeRecord* record);

// What the device may hold after a download that stopped once blocks were
// sent; empty before that.
std::string IncompleteFirmwareNote(const ExchangeRecord& record);

// After a download in which the block count's echo came back wrong (and the
// count was sent again): what it means for the line; nullopt otherwise. Blocks
// the device refused are no warning: they leave the download unverified.
std::optional<std::string> LineQualityWarning(const ExchangeRecord& record);
