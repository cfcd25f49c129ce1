#pragma once
// POST /documents: an answer's Markdown as a Word, Excel or PDF file.
#include "core/family.h"

namespace ruvo::server::documents {

Family family();

}  // namespace ruvo::server::documents
