/*
 * Binds LeafpressCalls to the real libleafpress functions, in a table built once on first use.
 */
#include "pdf/LeafpressCalls.h"

#include "leafpress/leafpress.h"

namespace pagewren {

const LeafpressCalls& LeafpressCalls::Library()
{
    static const LeafpressCalls calls{LPRS_AddImage, LPRS_SetDPI, LPRS_MakePDF,
                                      LPRS_AddImageWithText};
    return calls;
}

} // namespace pagewren
