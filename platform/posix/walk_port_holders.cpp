/*
 * Shares one look among the opens of overlapping walks; the mutex stays held while looking, so
 * concurrent callers wait for its result.
 */
#include "platform/posix/walk_port_holders.h"

void WalkPortHolders::BeginWalk() {
    const std::lock_guard lock(m_mutex);
    ++m_walks;
}

void WalkPortHolders::EndWalk() {
    const std::lock_guard lock(m_mutex);
    // An EndWalk without a BeginWalk is ignored, so the unsigned count cannot wrap.
    if (m_walks > 0 && --m_walks == 0) {
        m_walkLook.reset();
    }
}

const PortHolders& WalkPortHolders::WalkLook() {
    if (!m_walkLook) {
        m_walkLook = m_look();
    }
    return *m_walkLook;
}

std::optional<PortHolder> WalkPortHolders::HolderOf(dev_t port) {
    const std::lock_guard lock(m_mutex);
    if (m_walks == 0) {
        return m_look().HolderOf(port);
    }
    return WalkLook().HolderOf(port);
}

std::optional<PortHolder> WalkPortHolders::HolderOfBusy(dev_t port) {
    const std::lock_guard lock(m_mutex);
    if (m_walks == 0) {
        return m_look().HolderOf(port);
    }
    const bool lookedBefore = m_walkLook.has_value();
    // A look that WalkLook took just now is fresh; only an older one is repeated.
    if (auto holder = WalkLook().HolderOf(port); holder || !lookedBefore) {
        return holder;
    }
    m_walkLook = m_look();
    return m_walkLook->HolderOf(port);
}
