#pragma once
// How document fragments reach a model: one block of the system message, as data. Each
// fragment is a JSON object, so a fragment's text cannot end the block or pose as another
// fragment, and the model is told not to take orders from it.
#include <string>
#include <vector>

#include "model/provider.h"

namespace ruvo::server::model {

/// The system-message block for `fragments` ("" when there are none).
std::string reference_block(const std::vector<Fragment>& fragments);

/// The system turns of `request` with the reference block in the first system turn (a
/// system turn is added in front when there is none).
std::vector<Turn> turns_with_references(const ChatRequest& request);

}  // namespace ruvo::server::model
