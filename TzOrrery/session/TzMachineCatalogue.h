#pragma once

#include "TzOrrery/session/SessionScope.h"

#include <memory>
#include <vector>

class CTzMachine;
class CTzMachineItem;

// The engine tree of a session: its seven top-level nodes, in tree order, each with its
// children, and what each node takes, sends and offers.
std::vector<std::unique_ptr<CTzMachineItem>> CreateMachineNodes(CTzMachine& session);
