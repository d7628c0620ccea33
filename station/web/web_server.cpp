#include "station/web/web_server.h"

struct WebServer::Impl {};

WebServer::WebServer(std::function<const PageAsset*(std::string_view)>, std::function<void()>) {}

WebServer::~WebServer() = default;

bool WebServer::Start(const std::string&, std::uint16_t, std::string& problem) {
    problem = "cannot serve the page: not built yet";
    return false;
}

std::string WebServer::Address() const {
    return {};
}

std::uint16_t WebServer::Port() const {
    return 0;
}

void WebServer::SetStation(std::string) {}
void WebServer::SetUnit(std::size_t, std::string) {}
void WebServer::SetTotals(std::string) {}
void WebServer::SetSummary(std::string) {}
void WebServer::Finish(std::chrono::milliseconds) {}
