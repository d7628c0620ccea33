#pragma once
// A stand-in for the far end of a simulated line: a periodic byte (the
// beacon, or noise) until the host sends a given sequence, and canned replies
// to what the host sends.

#include <algorithm>
#include <map>
#include <vector>

#include "sim/sim_peer.h"

class ScriptedPeer : public SimPeer {
  public:
    // Sends `value` at `baud` every `periodMs`, from time 0, until the host has sent `until`.
    void Repeat(std::uint8_t value, std::uint32_t baud, SimMicros periodMs,
                std::vector<std::uint8_t> until = {}) {
        m_repeat = LineByte{value, baud};
        m_periodUs = periodMs * 1000;
        m_repeatUntil = std::move(until);
    }
    // Once the host's bytes end with `trigger`, sends `reply` at `baud` after `delayMs`.
    void Reply(std::vector<std::uint8_t> trigger, std::vector<std::uint8_t> reply,
               std::uint32_t baud, SimMicros delayMs = 0) {
        m_rules.push_back({std::move(trigger), std::move(reply), baud, delayMs * 1000});
    }
    // Sends `bytes` back to back at `baud`, the first at `atMs`.
    void SendAt(SimMicros atMs, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
        Queue(atMs * 1000, bytes, baud);
    }

    std::vector<std::uint8_t> received;     // what the host sent, at the right speed
    std::vector<std::uint32_t> lineSpeeds;  // every speed the host set

    void OnHostLineSpeed(std::uint32_t baud, SimMicros) override { lineSpeeds.push_back(baud); }
    void OnHostByte(LineByte byte, SimMicros now) override {
        received.push_back(byte.value);
        if (!m_repeatUntil.empty() && EndsWith(m_repeatUntil)) {
            m_periodUs = 0;
        }
        for (const Rule& rule : m_rules) {
            if (EndsWith(rule.trigger)) {
                Queue(now + rule.delayUs, rule.reply, rule.baud);
            }
        }
    }
    std::optional<SimMicros> NextByteTime(SimMicros now) override {
        std::optional<SimMicros> next;
        if (!m_queue.empty()) {
            next = std::max(m_queue.begin()->first, now);
        }
        if (m_periodUs != 0) {
            if (m_nextBeat < now) {
                m_nextBeat = (now + m_periodUs - 1) / m_periodUs * m_periodUs;
            }
            if (!next || m_nextBeat < *next) {
                next = m_nextBeat;
            }
        }
        return next;
    }
    LineByte TakeByte(SimMicros now) override {
        if (!m_queue.empty() && m_queue.begin()->first <= now) {
            const LineByte byte = m_queue.begin()->second;
            m_queue.erase(m_queue.begin());
            return byte;
        }
        m_nextBeat += m_periodUs;
        return m_repeat;
    }

  private:
    struct Rule {
        std::vector<std::uint8_t> trigger;
        std::vector<std::uint8_t> reply;
        std::uint32_t baud;
        SimMicros delayUs;
    };
    bool EndsWith(const std::vector<std::uint8_t>& tail) const {
        return received.size() >= tail.size() &&
               std::equal(tail.rbegin(), tail.rend(), received.rbegin());
    }
    void Queue(SimMicros at, const std::vector<std::uint8_t>& bytes, std::uint32_t baud) {
        for (const std::uint8_t value : bytes) {
            at = std::max(at, m_lastQueued + CharacterMicros(baud));
            m_queue.emplace(at, LineByte{value, baud});
            m_lastQueued = at;
        }
    }

    LineByte m_repeat;
    SimMicros m_periodUs = 0;
    SimMicros m_nextBeat = 0;
    std::vector<std::uint8_t> m_repeatUntil;
    std::vector<Rule> m_rules;
    std::multimap<SimMicros, LineByte> m_queue;
    SimMicros m_lastQueued = 0;
};
