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
  /// What the family adds to a user's data export (/export): top-level keys of the
  /// document. Declared, never guessed from column names, so secrets stay out by design.
  ExportHook export_data = nullptr;
  /// Removes what the family keeps for a user when the account is deleted, inside the
  /// deletion's transaction. nullptr: its rows go with the user (ON DELETE CASCADE).
  Status (*delete_account)(store::Db&, std::int64_t user_id) = nullptr;
};

}  // namespace ruvo::server
