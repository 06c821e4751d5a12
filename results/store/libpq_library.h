// libpq, loaded when a PostgreSQL store is first opened: a program that records into a
// SQLite file (or nothing) never loads it nor the libraries it brings.
#pragma once

#include <libpq-fe.h>

#include <string>

// The functions of libpq the PostgreSQL store calls.
struct LibpqFunctions {
  decltype(&::PQconnectStartParams) PQconnectStartParams;
  decltype(&::PQconnectPoll) PQconnectPoll;
  decltype(&::PQsetnonblocking) PQsetnonblocking;
  decltype(&::PQstatus) PQstatus;
  decltype(&::PQsocket) PQsocket;
  decltype(&::PQerrorMessage) PQerrorMessage;
  decltype(&::PQfinish) PQfinish;
  decltype(&::PQsendQuery) PQsendQuery;
  decltype(&::PQsendQueryParams) PQsendQueryParams;
  decltype(&::PQflush) PQflush;
  decltype(&::PQconsumeInput) PQconsumeInput;
  decltype(&::PQisBusy) PQisBusy;
  decltype(&::PQgetResult) PQgetResult;
  decltype(&::PQresultStatus) PQresultStatus;
  decltype(&::PQresultErrorField) PQresultErrorField;
  decltype(&::PQresultErrorMessage) PQresultErrorMessage;
  decltype(&::PQntuples) PQntuples;
  decltype(&::PQgetvalue) PQgetvalue;
  decltype(&::PQgetisnull) PQgetisnull;
  decltype(&::PQclear) PQclear;
};

// libpq's functions, loaded on the first call and kept for the process; nullptr, with
// why in `error`, when the library or one of its functions is not there.
const LibpqFunctions* libpq_functions(std::string* error);
