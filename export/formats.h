// The client configurations written from a tag list: each value at its 0-based address,
// with its type and its order.
#pragma once

#include <optional>
#include <ostream>
#include <span>
#include <string>
#include <string_view>

#include "export/exported_tags.h"

namespace plcmodbus::exporting {

// A flow to import into Node-RED with node-red-contrib-modbus: a tab, one modbus-client
// node, and per merged read a modbus-read node wired to a function node that sends one
// message per tag: topic the tag's name, payload its value (bits true or false, 64-bit
// integers beyond 2^53 as decimal strings).
void WriteNodeRedFlow(std::span<const ExportedTag> tags, const ExportSettings& settings,
                      std::ostream& out);

// An [[inputs.modbus]] section in Telegraf's request style: one request per table and
// byte order, its fields at their 0-based addresses.
void WriteTelegraf(std::span<const ExportedTag> tags, const ExportSettings& settings,
                   std::ostream& out);

// A modbus: hub for Home Assistant's YAML: sensors for registers, binary_sensors for bits.
void WriteHomeAssistant(std::span<const ExportedTag> tags, const ExportSettings& settings,
                        std::ostream& out);

// The integrator's register map, one row a tag: name, PLC address, type, function code,
// 1-based number, 0-based address, Modicon reference, registers, order, comment. A text
// cell that a spreadsheet would run as a formula (it starts with =, +, -, @, a tab or a CR)
// starts with a ' instead.
void WriteRegisterMap(std::span<const ExportedTag> tags, std::ostream& out);

}  // namespace plcmodbus::exporting
