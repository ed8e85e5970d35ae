#include "base/failure.h"

namespace fp {

namespace {
Site g_current_site = Site::none;
Site g_site_left_by_exception = Site::none;
}  // namespace

Site current_site() { return g_current_site; }

Site site_left_by_exception() { return g_site_left_by_exception; }

SiteScope::SiteScope(Site site) : saved_(g_current_site), site_(site), uncaught_(std::uncaught_exceptions()) {
    g_current_site = site;
    g_site_left_by_exception = Site::none;
}

SiteScope::~SiteScope() {
    // Scopes unwind innermost first: the first one left records its site.
    if (std::uncaught_exceptions() > uncaught_ && g_site_left_by_exception == Site::none) {
        g_site_left_by_exception = site_;
    }
    g_current_site = saved_;
}

void raise_failure(FailureKind kind, int host_error) { throw Failure(kind, g_current_site, host_error); }

void raise_failure_on(FailureKind kind, const std::string& path, int host_error) {
    throw Failure(kind, g_current_site, host_error, path);
}

void raise_failure_at(FailureKind kind, Site site, int host_error) { throw Failure(kind, site, host_error); }

}  // namespace fp
