#pragma once
// An API family: its schema steps and its routes. main.cpp lists the families once, in
// dependency order (auth first: other tables refer to users).
#include <span>
#include <string_view>

#include "core/services.h"
#include "http/router.h"
#include "store/store.h"

namespace ruvo::server {

struct Family {
  std::string_view name;                          // also the migrations' family key
  std::span<const store::Migration> migrations;   // applied in order, once each
  void (*register_routes)(http::Router&, Services&);
};

}  // namespace ruvo::server
