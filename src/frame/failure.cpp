/*
 * Keeps the current failure site in one global and tags each raised Failure with it. SiteScope
 * restores the previous site, so scopes nest.
 */
#include "frame/failure.h"

namespace fp {

namespace {
Site g_current_site = Site::none;
}

Site current_site() { return g_current_site; }

SiteScope::SiteScope(Site site) : saved_(g_current_site) { g_current_site = site; }
SiteScope::~SiteScope() { g_current_site = saved_; }

void raise_failure(FailureKind kind, int host_error) { throw Failure(kind, g_current_site, host_error); }

void raise_failure_at(FailureKind kind, Site site, int host_error) { throw Failure(kind, site, host_error); }

}  // namespace fp
