// The session digest's salt as shipped with the PC application (20 ASCII bytes). A setting:
// rvq_protocol_set_auth_salt replaces it.
#pragma once

constexpr char RVQ_AUTH_SALT_DEFAULT[21] = "rvq-session-salt-v01";
