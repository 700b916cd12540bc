// Every limit, deadline, thread and connection count of the service, with
// its name, its default and its unit, in one place. Each part of the service
// takes its own struct; ServiceSettings holds them all, as `serve` runs them.
//
// The threads, side by side: `network.ioThreads` run every client's
// connection and `network.internalIoThreads` the internal listener's, and
// neither ever waits; `store.threads` are the only threads that call the
// store for a request (a request's store work, the page's and the login
// checks' included), and `logins.hashThreads` only hash passwords; beside
// them the sweeper and the admissions' reader (`admissions`) have a thread
// each.
// With PostgreSQL, the store threads, the sweeper and the reader's reads
// share `store.postgresConnections` connections: by default 4 store
// threads, 2 hashing threads (which never hold one) and 4 connections, so a
// store thread never waits for a connection but while the sweeper or the
// reader holds one; the reader keeps one more of its own, which listens for
// the admissions' changes.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "internal/common/ip_network.h"

namespace vpnservice {

// The listeners' deadlines and limits; a listener applies them to every
// connection.
struct ServerSettings {
  // The TLS handshake with the first request, then each request's headers
  // and body from its first byte, and the writing of each answer. A client
  // that has not sent a whole request by then is cut off.
  std::chrono::milliseconds requestTimeout{5000};
  // How long a kept-alive connection may wait for its next request's first byte.
  std::chrono::milliseconds idleTimeout{30000};
  // After an answer that closes the connection: how long the TLS close is
  // waited for, and a refused client's rest drained, before the socket closes.
  std::chrono::milliseconds lingerTimeout{1000};
  // What a refused client may still send, in bytes, before its connection is reset.
  std::size_t maxDrainBytes = 256 * 1024;
  // Open connections in all and from one source (IPv6 grouped by /64); a
  // connection over either cap is closed at once, unread.
  std::size_t maxConnections = 2048;
  std::size_t maxConnectionsPerSource = 32;
  // The request line and headers, in bytes and in fields: over either, 431.
  std::size_t maxHeaderBytes = 8192;
  std::size_t maxHeaderCount = 64;
  // The body in bytes after any gzip decoding: a declared length over it is
  // answered 413 before the body is read, and so is a body that grows past it.
  std::size_t maxBodyBytes = 16384;
  // The load balancers that send the PROXY protocol (`serve --proxy-from`):
  // a connection from one of these networks to the access or the records
  // listener must open with a header (version 1 or 2) naming the client,
  // within the handshake's deadline (requestTimeout), or it is closed; the
  // address the header names is the connection's source from then on.
  // Nothing from any other address is read as a header. Empty: none.
  std::vector<common::IpNetwork> proxyFrom;
  // A version 2 header in bytes, its 16 fixed bytes and its TLVs included;
  // a longer one closes the connection. (A version 1 line takes at most 107
  // bytes by its definition.)
  std::size_t maxProxyHeaderBytes = 1024;
  // The threads that run every connection's input and output; the internal
  // listener's (health, metrics, the admission check) run on threads of
  // their own, so that a flood on either side never holds up the other.
  int ioThreads = 2;
  int internalIoThreads = 1;
  // After SIGTERM: how long the requests in progress (a login being hashed
  // among them) have to be answered before the service ends anyway.
  std::chrono::milliseconds stopTimeout{5000};
};

// A gzip body takes more bytes on the wire than decoded only when it does not
// compress; this is the room it is given while it is read.
inline std::size_t maxWireBodyBytes(const ServerSettings& settings) {
  return settings.maxBodyBytes + settings.maxBodyBytes / 8 + 1024;
}

// The log.
struct LogSettings {
  // Each text field of a line, in bytes before quoting; a longer one is cut
  // on a character boundary and marked with "…".
  std::size_t maxFieldBytes = 256;
  // Events that repeat from one source (failed TLS handshakes): the first of
  // an interval is written in full, the rest as one line with their count
  // when the interval ends.
  std::chrono::seconds repeatInterval{60};
  // Sources whose repeats are counted apart in one interval; beyond them,
  // repeats are counted together under source "*".
  std::size_t maxRepeatSources = 1024;
};

// What the store keeps of the access records, in bytes.
struct RecordLimits {
  std::size_t maxFieldBytes = 256;            // each device field, cut on a character boundary
  std::size_t maxBytesPerSource = 256 << 10;  // the records of one source
  std::size_t maxBytesTotal = 64 << 20;       // all records
};

// The source address, reason and employee number of a record are kept to
// this many bytes.
inline constexpr std::size_t kMaxRecordNoteBytes = 128;

// The longest an admission lasts: the notice every employee reads promises
// that their real source address is kept for the last hour only, and an
// admission keeps it until its end.
inline constexpr std::chrono::seconds kLongestAdmission = std::chrono::hours(1);

// After freeFailures failures counted against a key, the next try is heard
// only firstWait after the last failure; each further failure doubles the
// wait, up to longestWait. Counters are forgotten an hour after their last
// failure (Store::expire).
struct ThrottleRule {
  int freeFailures = 0;
  std::chrono::seconds firstWait{0};
  std::chrono::seconds longestWait{0};
};

// The PBKDF2 iterations a new account got before Argon2id (and still gets
// while the store writes PBKDF2: store.h's passwordScheme).
inline constexpr std::uint32_t kDefaultIterations = 600000;
// Beyond this a stored hash is taken as damaged rather than as very slow.
inline constexpr std::uint32_t kMaxIterations = 10000000;

// What an Argon2id hash costs: the memory it fills, in KiB, and the passes
// over it (libsodium always uses one lane). The default is the cheapest to
// check, measured here, of the configurations that current password-storage
// guidance holds equal (argon2id_hash.h): 7168 KiB with 5 passes took 6.1 ms
// of one core, against 7.7 ms for 12288 KiB with 3, 10.6 ms for 19456 KiB
// with 2 and 24 ms for 47104 KiB with 1.
struct Argon2Cost {
  std::uint32_t memoryKiB = 7168;
  std::uint32_t passes = 5;
  friend bool operator==(const Argon2Cost&, const Argon2Cost&) = default;
};
// Beyond these a stored hash is taken as damaged or hostile rather than as
// very slow: no row makes a hashing thread allocate more than 256 MiB or
// spend more than about what kMaxIterations of PBKDF2 costs.
inline constexpr std::uint32_t kMaxArgon2MemoryKiB = 256 * 1024;
inline constexpr std::uint32_t kMaxArgon2Passes = 8;

// The password checks of logins and page sign-ins.
struct LoginSettings {
  ThrottleRule perEmployee{5, std::chrono::seconds(1), std::chrono::minutes(15)};
  // Many employees may share one address (an office behind NAT).
  ThrottleRule perSource{20, std::chrono::seconds(1), std::chrono::minutes(15)};
  // Each hashing thread holds the memory of one Argon2id hash while it
  // checks: threads × argon2.memoryKiB at once, 2 × 7 MiB = 14 MiB by
  // default (a stored hash of a higher cost, up to kMaxArgon2MemoryKiB,
  // holds its own).
  std::size_t hashThreads = 2;
  // Access logins waiting for a hashing thread; a login beyond them is
  // answered busy (503) at once.
  std::size_t hashQueue = 8;
  // The PBKDF2 iterations every check costs at least, whatever the account,
  // while the store writes PBKDF2.
  std::uint32_t workIterations = kDefaultIterations;
  // New hashes, and the rehash of an admitted password whose hash is PBKDF2
  // or cheaper, are Argon2id at this cost once the store writes Argon2id;
  // every check then costs at least this much.
  Argon2Cost argon2;
  // The records page's sign-ins have a smaller share of their own: this many
  // waiting, and at most this many threads hashing for them at once (never
  // all threads), so they never take the access logins' share; sign-ins
  // under way at once are at most the two together.
  std::size_t pageHashQueue = 2;
  std::size_t pageHashThreads = 1;
  // When checks of both kinds wait, a free thread takes a sign-in only
  // after this many logins, so that a flood of sign-ins has about a quarter
  // of the hashing, not half, while logins wait.
  std::size_t loginTurnsPerSignIn = 3;
  // Checks under way at once (from before their first store work to their
  // answer), successes included, from one source (IPv6 grouped by /64) and
  // for one employee number; a check beyond either is answered busy (503)
  // at once, before it costs anything, and only that source's or number's are.
  std::size_t maxChecksPerSource = 4;
  std::size_t maxChecksPerEmployee = 2;
  // A check from a network (IPv4 /24, IPv6 /48) where a check failed within
  // `failedNetworkWindow` waits behind clean ones too, so that guessing from
  // many addresses of one network buys one clean check, not one per address.
  // Kept in memory for at most `maxFailedNetworks` networks.
  std::chrono::seconds failedNetworkWindow = std::chrono::hours(1);
  std::size_t maxFailedNetworks = 65536;
};

// How long a challenge may be redeemed after its hello, and how far two
// instances' wall clocks may differ when one redeems the other's. Instances
// of one store are given the same: a used challenge's mark is kept only for
// as long as the instance that used it would take the challenge.
struct ChallengeSettings {
  std::chrono::seconds lifetime = std::chrono::minutes(5);
  std::chrono::seconds clockAllowance = std::chrono::minutes(1);
};

// The access API.
struct AccessSettings {
  RecordLimits records;
  ChallengeSettings challenges;
  // Hellos and logins with a bad challenge from one source (IPv6 grouped by
  // /64), each of which leaves a record: a bucket of `helloBurst` that
  // refills `helloRefillPerSecond` a second; one beyond it is answered 429
  // and leaves no record. A client makes one hello per run, so only a flood
  // meets it, even from an office behind one address.
  std::size_t helloBurst = 100;
  double helloRefillPerSecond = 5.0;
  // Sources whose buckets are kept at once, about 100 bytes each.
  std::size_t helloBucketSources = 100000;
  // Hellos' records written in one transaction at most: those that come
  // while one batch is written go together in the next (group commit). A
  // hello that finds `recordQueue` records waiting is answered 503 at once.
  std::size_t recordBatch = 64;
  std::size_t recordQueue = 256;
  // How long the admission of a successful login lasts (serve
  // --admission-lifetime); at most kLongestAdmission.
  std::chrono::seconds admissionLifetime = kLongestAdmission;
};

// The records page.
struct RecordsPageSettings {
  std::chrono::seconds sessionLifetime = std::chrono::minutes(15);
  // How far back the views look; records older than this are gone anyway.
  std::chrono::seconds window = std::chrono::hours(1);
  // The guest summary is worked out at most once in this time and shared by
  // every guest who asks meanwhile, so asking often costs the store nothing.
  std::chrono::milliseconds guestViewReuse{2000};
  // The guest summary counts every record of the window but shows only the
  // newest `guestRecords`, each text field at most `guestFieldBytes` bytes
  // as JSON (escapes included), so its size has a bound whatever is stored:
  // about 300 bytes a record.
  std::size_t guestRecords = 500;
  std::size_t guestFieldBytes = 64;
};

// The store and its upkeep.
struct StoreSettings {
  // The store pool: its threads are the only ones that call the store for a
  // request, so that no network thread waits on it. A request that finds
  // `queue` others waiting is answered 503 at once.
  std::size_t threads = 4;
  std::size_t queue = 256;
  // SQLite: how long a writer waits for the file's lock that another
  // connection (another process) holds before its call fails.
  std::chrono::milliseconds sqliteBusyTimeout{5000};
  // PostgreSQL: connections in the pool, how long a caller waits for one
  // before the call fails, and how long connecting may take (the first
  // connection at start; one made for a call has the call's deadline too).
  std::size_t postgresConnections = 4;
  std::chrono::seconds postgresConnectionWait{10};
  std::chrono::seconds postgresConnectTimeout{10};
  // PostgreSQL, so that one instance stopped or cut off never stalls the
  // others and a call never hangs: the server ends a statement that runs
  // longer than statementTimeout, a wait for a lock longer than lockTimeout,
  // and a session idle inside a transaction longer than
  // idleInTransactionTimeout (its locks go with it); the instance gives up
  // on a call answerDeadline after it began (making a connection for it
  // included) and drops the connection; TCP
  // keepalives (first after keepaliveIdle without traffic, then every
  // keepaliveInterval, the connection given up after keepaliveCount
  // unanswered) find a server gone behind a partition in under a minute
  // instead of the kernel's two hours.
  std::chrono::milliseconds postgresStatementTimeout{5000};
  std::chrono::milliseconds postgresLockTimeout{2000};
  std::chrono::milliseconds postgresIdleInTransactionTimeout{10000};
  std::chrono::milliseconds postgresAnswerDeadline{6000};
  std::chrono::seconds postgresKeepaliveIdle{10};
  std::chrono::seconds postgresKeepaliveInterval{5};
  int postgresKeepaliveCount = 3;
  // How often the sweeper deletes what ran out, and how long records and
  // failure counters are kept.
  std::chrono::seconds sweepInterval = std::chrono::minutes(1);
  std::chrono::hours recordRetention{1};
  // Records dated further ahead of the sweeper's clock than this are deleted
  // too; within it, instances' clocks may differ. So are admissions that end
  // later than kLongestAdmission past it.
  std::chrono::seconds futureRecordTolerance = std::chrono::minutes(2);
  // SQLite: how often a reader that follows the admissions (the check's
  // table, the gate) asks the store whether they changed; PostgreSQL tells
  // it instead. A change is seen at most this long after its commit.
  std::chrono::milliseconds admissionPollInterval{1000};
};

// The health check and the metrics of the plain listener.
struct MonitoringSettings {
  // GET /healthz asks the store to count its records; when it has not
  // answered in this time the answer is 503, so that a load balancer takes
  // the instance out.
  std::chrono::milliseconds storeDeadline{1000};
  // The series one metric may hold; what is counted past them goes to one
  // series whose labels are all "other".
  std::size_t maxSeriesPerMetric = 1000;
};

// The gateway check's table of the live admissions in each instance
// (access/admission_table.h), and the reader that keeps it current from the
// store's change counter (access/admission_reader.h).
struct AdmissionCheckSettings {
  // The most admissions the table holds, about 220 bytes each (22 MB at the
  // default); past it, those that end first are dropped, and refused.
  std::size_t maxKept = 100000;
  // A full read replaces the table this often, besides at start and after a
  // failure: the safety net for a change missed.
  std::chrono::seconds fullReadInterval = std::chrono::minutes(1);
  // After a failure of the store, the next read comes this much later;
  // meanwhile the table answers as it was, each admission until its end.
  std::chrono::milliseconds retryDelay{1000};
  // The reader forgets admissions that reached their end at least this often
  // (the check refuses them at once anyway).
  std::chrono::milliseconds lapseInterval{1000};
};

// Where the store is when a command names none with --database (a macro
// too, for help texts made at compile time).
#define GATEPASS_DEFAULT_DATABASE "/var/lib/gatepass-service/gatepass.db"
inline constexpr std::string_view kDefaultDatabase = GATEPASS_DEFAULT_DATABASE;

struct ServiceSettings {
  ServerSettings network;
  LogSettings log;
  MonitoringSettings monitoring;
  AccessSettings access;
  LoginSettings logins;
  RecordsPageSettings page;
  StoreSettings store;
  AdmissionCheckSettings admissions;
};

// The nftables gate, a process of its own beside the service: it keeps a set
// of the kernel's equal to the live admissions.
struct GateSettings {
  // A full read of the live admissions replaces the set this often, besides
  // at start and whenever the feed lost track: a safety net for a change
  // missed, or an element removed behind the gate's back.
  std::chrono::seconds fullSyncInterval = std::chrono::minutes(1);
  // After a failure (of the feed or of nftables), the next try comes after
  // `retryDelay`, doubled for each further failure in a row up to
  // `longestRetryDelay`; meanwhile the elements lapse by themselves.
  std::chrono::milliseconds retryDelay{500};
  std::chrono::milliseconds longestRetryDelay{30000};
  // An element's timeout at most: as long as an admission may last. A later
  // end (from a clock ahead, or a damaged row) gets this much, renewed by each
  // full sync while the admission lasts, so an element never outlives the
  // gate by more than this.
  std::chrono::seconds longestTimeout = std::chrono::hours(1);
  // The most admissions the sets hold, a hundred bytes or so each in the
  // kernel; past it, those that end first are left out (and refused) until
  // fewer are live.
  std::size_t maxAdmissions = 100000;
  // SQLite: how often the gate reads the store's change counter (PostgreSQL
  // notifies it instead). Half a second, so that a change reaches the
  // kernel within a second of its commit, its own work included.
  std::chrono::milliseconds sqlitePollInterval{500};
  // PostgreSQL: the gate's connections for its reads, besides the one its
  // watch listens on; it reads from one thread.
  std::size_t postgresConnections = 1;
};

}  // namespace vpnservice
