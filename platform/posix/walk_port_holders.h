#pragma once
// Who holds a port, for the opens of a walk over the ports: one look through
// /proc serves every open of the walk, taken when the first of them needs
// it. Reading every process's descriptors costs a directory open a process,
// and a station's units all link up at once, so the look is not repeated at
// every open. Outside a walk every open takes a look of its own.

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <mutex>
#include <optional>

#include "platform/posix/port_users.h"

class WalkPortHolders {
  public:
    using LookThroughProcesses = std::function<PortHolders()>;

    explicit WalkPortHolders(LookThroughProcesses look) : m_look(std::move(look)) {}

    // Walks nest: the look is shared until the outermost one ends.
    void BeginWalk();
    void EndWalk();

    // Who else holds `port`, for an open that is about to take it.
    std::optional<PortHolder> HolderOf(dev_t port);
    // Who holds `port`, which the system refused as busy: when the walk's look
    // names nobody, the holder came after it, and a new look (kept for the
    // rest of the walk) names it.
    std::optional<PortHolder> HolderOfBusy(dev_t port);

  private:
    // The walk's look, taken now if it has not been; the caller holds m_mutex.
    const PortHolders& WalkLook();

    LookThroughProcesses m_look;
    std::mutex m_mutex;
    std::size_t m_walks = 0;
    std::optional<PortHolders> m_walkLook;
};
