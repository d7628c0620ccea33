/*
 * Each override hands its arguments to the wrapped backend and returns that backend's answer
 * unchanged, so handles, time-outs and error texts remain the inner backend's own. A derived class
 * overrides the calls it changes or watches and reaches the original through Inner(). Wrappers can
 * be stacked, since the wrapped backend may be another wrapper.
 */
#pragma once
// A serial backend that passes every call to the backend it wraps: the base
// of backends that change or watch only some calls (the user's port list, a
// byte trace, a watch on how far a job got).

#include <string>
#include <vector>

#include "platform/comm_api.h"

class ForwardingCommApi : public CommApi {
  public:
    // Keeps a reference, not a copy: the inner backend must outlive this object.
    explicit ForwardingCommApi(CommApi& inner) : m_inner(inner) {}

    std::string PortPath(const char* name) override { return m_inner.PortPath(name); }
    CommHandle OpenPort(const std::string& path) override { return m_inner.OpenPort(path); }
    bool GetCommState(CommHandle h, CommState& state) override {
        return m_inner.GetCommState(h, state);
    }
    bool SetCommState(CommHandle h, const CommState& state) override {
        return m_inner.SetCommState(h, state);
    }
    bool SetCommTimeouts(CommHandle h, const CommTimeouts& timeouts) override {
        return m_inner.SetCommTimeouts(h, timeouts);
    }
    bool SetupComm(CommHandle h, std::uint32_t inQueue, std::uint32_t outQueue) override {
        return m_inner.SetupComm(h, inQueue, outQueue);
    }
    bool PurgeComm(CommHandle h, std::uint32_t flags) override {
        return m_inner.PurgeComm(h, flags);
    }
    bool RequestLowLatency(CommHandle h) override { return m_inner.RequestLowLatency(h); }
    // The link reads false as a failed read and true with *received at 0 as a time-out, so an
    // override must keep the result and the count consistent.
    bool ReadFile(CommHandle h, void* buffer, std::uint32_t count,
                  std::uint32_t* received) override {
        return m_inner.ReadFile(h, buffer, count, received);
    }
    bool WriteFile(CommHandle h, const void* buffer, std::uint32_t count,
                   std::uint32_t* written) override {
        return m_inner.WriteFile(h, buffer, count, written);
    }
    bool CloseHandle(CommHandle h) override { return m_inner.CloseHandle(h); }
    std::uint32_t GetTickCount() override { return m_inner.GetTickCount(); }
    void Sleep(std::uint32_t ms) override { m_inner.Sleep(ms); }
    std::vector<std::string> ListPorts() override { return m_inner.ListPorts(); }
    bool TriesRememberedPortFirst(const char* name) override {
        return m_inner.TriesRememberedPortFirst(name);
    }
    // Both reasons describe the calling thread's last failure, so an override that makes another
    // failing call before they are read would replace them.
    std::string LastErrorText() override { return m_inner.LastErrorText(); }
    OpenFailure LastOpenFailure() override { return m_inner.LastOpenFailure(); }
    // CommApi gives these two empty bodies, so without the overrides a walk would silently end
    // here and the inner backend would not learn of it.
    void BeginPortWalk() override { m_inner.BeginPortWalk(); }
    void EndPortWalk() override { m_inner.EndPortWalk(); }

  protected:
    CommApi& Inner() { return m_inner; }

  private:
    CommApi& m_inner;
};
