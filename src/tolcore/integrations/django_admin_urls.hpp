// The URLs of Django's admin sites after a save (`refresh_admin_urls`): `path("admin/",
// admin.site.urls)` took the site's URL patterns when the URL configuration ran, one route for
// each model admin registered then, so a model admin that a save registers (`@admin.register(Box)`
// in an admin module) had no pages (404, and no link on the site's index), where a fresh run
// serves them. After each applied change, the patterns of each site that the live URL
// configuration includes are made anew in place, when what the site registers now would give
// other routes, and the including resolver forgets what it looked up in the old ones.
#pragma once

#include <pybind11/pybind11.h>

namespace tolcore::integrations {

namespace py = pybind11;

// Does nothing when Django's admin or URL resolvers are not loaded, or the URL configuration
// cannot be read (its failure shows at the next request, as before).
void refresh_admin_urls();

}  // namespace tolcore::integrations
