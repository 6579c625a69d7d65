// The plugin's parameters as a host reads them through plugMain: held against
// the table this tool was built with (the tool names parameters by their
// uniform names, which plugMain does not reveal, so it trusts its own table
// only after the plugin's host-visible list agrees with it), and laid out as
// the --list-params listing.
#pragma once

#include "host/HostSession.h"
#include "morvanta-render/cli/ParamArgs.h"

#include <string>
#include <vector>

namespace render {

// Empty when `parameters` lists the rows of our table (count and host names,
// in order); otherwise one line saying the first difference.
std::string compareWithOwnTable(const std::vector<host::ParameterInfo>& parameters);

// "standard (10)", "boolean (0)", "red (2)", ..., or only the number for a
// type without a name.
std::string parameterTypeName(FFUInt32 type);

// The --list-params table: a header line, then per row its index, host name,
// uniform name, FFGL type, default, range and group, in aligned columns.
std::string formatParamList(const std::vector<host::ParameterInfo>& parameters);

// The warnings about values outside the ranges the plugin reports (code
// 41), one line each ("warning: echoX = 5 is outside its range -1..1;
// clamped to 1"): the values still go to the plugin, which clamps them as
// for any host.
std::vector<std::string> rangeWarnings(const std::vector<ParamSetting>& settings,
                                       const std::vector<host::ParameterInfo>& parameters);

} // namespace render
