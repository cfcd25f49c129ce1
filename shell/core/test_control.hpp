#pragma once
// A control socket for end-to-end tests. Compiled only into the test host `ruvo-testhost`,
// never into the shipped `ruvo`.

#include "platform/app.hpp"

namespace ruvo::core {

/// When RUVO_TEST_CONTROL names a socket path, serves line-delimited JSON requests on it:
///   {"op":"eval","script":S}        -> {"ok":true,"value":V} | {"ok":false,"error":E}
///   {"op":"eval_async","body":S}    -> the same, awaiting the promise S returns
///   {"op":"window","label":L}       -> {"ok":true,"value":{"exists","visible","focused",
///                                       "minimized","maximized","uri"}}
///   {"op":"exit","code":N}          -> {"ok":true} then an orderly exit with N
void start_test_control(platform::App& app);

}  // namespace ruvo::core
