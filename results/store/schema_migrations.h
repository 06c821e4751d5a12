// How a store of an earlier schema version is brought to the latest: each step's SQL,
// run in order and in the one transaction that makes sure of the schema, for a store
// whose version is below the step's. Each step bumps schema_version itself. A new store
// is made at the latest version by schema.sql and takes no step.
#pragma once

struct SchemaMigration {
  int version;      // the version the step brings the store to
  const char* sql;  // statements both engines run as they are
};

inline constexpr SchemaMigration SCHEMA_MIGRATIONS[] = {
    {2,
     "ALTER TABLE run ADD COLUMN failed_readings INTEGER NOT NULL DEFAULT 0; "
     "UPDATE schema_version SET version = 2"},
};
