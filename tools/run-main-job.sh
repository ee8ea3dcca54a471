#!/usr/bin/env bash
# The main job, end to end on this machine: installs what is needed, builds, creates a fresh
# database, starts the server program (headless) and an agent service on loopback, lets the
# agent register, runs a full inventory through the manager tool, prints what was stored
# and stops everything it started.
#
#   tools/run-main-job.sh                 embedded SQLite database
#   tools/run-main-job.sh --postgresql    a throwaway PostgreSQL cluster instead
#   tools/run-main-job.sh --keep          keep the run directory (logs, database) afterwards
#   tools/run-main-job.sh --web-manager   afterwards keep everything running with the web manager
#                                         on a free port of 127.0.0.1 until Ctrl-C
#
# KELVARIX_BUILD_DIR chooses the build directory (default build-main-job/ in the checkout).
set -euo pipefail

top=$(cd "$(dirname "$0")/.." && pwd)
build=${KELVARIX_BUILD_DIR:-$top/build-main-job}
database=sqlite
keep=0
web_manager=0
for argument in "$@"; do
    case "$argument" in
        --postgresql) database=postgresql ;;
        --sqlite) database=sqlite ;;
        --keep) keep=1 ;;
        --web-manager) web_manager=1 ;;
        -h|--help) sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
        *) echo "run-main-job: unknown argument $argument (try --help)" >&2; exit 2 ;;
    esac
done

say() { printf '\n== %s\n' "$*"; }
die() { echo "run-main-job: $*" >&2; exit 1; }

# ---------------------------------------------------------------- install and build
say "Installing the Debian packages (tools/install-deps.sh)"
"$top/tools/install-deps.sh"

say "Building in $build"
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$build" --target KelvarixServer KelvarixAgentService kelvarix-manager -- -j 2
bin=$build/bin
manager_bin=$bin/kelvarix-manager

# ---------------------------------------------------------------- run directory, clean-up
run=$(mktemp -d "${TMPDIR:-/tmp}/kelvarix-main-job.XXXXXX")
chmod 755 "$run"
server_dir=$run/server
agent_dir=$run/agent
mkdir -p "$server_dir" "$agent_dir"
server_pid=""
agent_pid=""
web_pid=""
pg_data=""
pg_bin=""
status=1

as_postgres() {
    if [ "$(id -u)" -eq 0 ]; then runuser -u postgres -- "$@"; else "$@"; fi
}

stop_process() { # pid name
    local pid=$1 name=$2
    [ -n "$pid" ] || return 0
    kill -0 "$pid" 2>/dev/null || return 0
    kill -TERM "$pid" 2>/dev/null || true
    for _ in $(seq 1 100); do
        kill -0 "$pid" 2>/dev/null || { wait "$pid" 2>/dev/null || true; return 0; }
        sleep 0.1
    done
    echo "run-main-job: $name did not stop on SIGTERM; killing it" >&2
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
}

cleanup() {
    status=$?
    set +e
    if [ -n "$web_pid$agent_pid$server_pid$pg_data" ]; then say "Stopping what was started"; fi
    stop_process "$web_pid" "the web manager"
    stop_process "$agent_pid" "the agent service"
    stop_process "$server_pid" "the server"
    if [ -n "$pg_data" ]; then
        as_postgres "$pg_bin/pg_ctl" -D "$pg_data" -m fast -w stop >/dev/null 2>&1 ||
            as_postgres "$pg_bin/pg_ctl" -D "$pg_data" -m immediate -w stop >/dev/null 2>&1
    fi
    if [ "$status" -ne 0 ]; then
        echo "run-main-job: FAILED (exit $status). Logs are kept in $run:" >&2
        echo "  $server_dir/console.log, $agent_dir/console.log, $agent_dir/Agent.log" >&2
        for log in "$server_dir/console.log" "$agent_dir/console.log"; do
            [ -f "$log" ] && { echo "--- last lines of $log" >&2; tail -n 15 "$log" >&2; }
        done
    elif [ "$keep" -eq 1 ]; then
        echo "Run directory kept: $run"
    else
        rm -rf "$run"
    fi
    exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

free_port() {
    # A port the kernel just handed out and released; falls back to a default.
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])' \
        2>/dev/null || echo "$1"
}

wait_for_line() { # file text seconds
    local file=$1 text=$2 seconds=$3
    for _ in $(seq 1 $((seconds * 10))); do
        grep -qF -- "$text" "$file" 2>/dev/null && return 0
        sleep 0.1
    done
    return 1
}

manager_port=$(free_port 6717)
agent_server_port=$(free_port 6720)
notice_port=$(free_port 6718)
agent_port=$(free_port 6722)
websocket_port=$(free_port 1337)

# ---------------------------------------------------------------- database
if [ "$database" = sqlite ]; then
    say "Creating the embedded SQLite database from sql/zvn_struct_sqlite.sql and sql/zvn_fill.sql"
    sqlite3 "$server_dir/zvndb.sqlite" < "$top/sql/zvn_struct_sqlite.sql"
    sqlite3 "$server_dir/zvndb.sqlite" < "$top/sql/zvn_fill.sql"
    db_lines="dbServer=
dbUsername=
dbPassword=
dbName=zvndb.sqlite
dbType=QSQLITE"
else
    say "Starting a throwaway PostgreSQL cluster"
    pg_bin=$(ls -d /usr/lib/postgresql/*/bin 2>/dev/null | sort -V | tail -n 1)
    [ -x "$pg_bin/initdb" ] || die "PostgreSQL server binaries not found below /usr/lib/postgresql"
    pg_root=$run/postgresql
    mkdir -p "$pg_root/sock"
    [ "$(id -u)" -ne 0 ] || chown -R postgres:postgres "$pg_root"
    pg_port=$(free_port 5432)
    pg_password="kx-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
    as_postgres "$pg_bin/initdb" -D "$pg_root/data" -U postgres -E UTF8 --no-locale \
        --auth-local=trust --auth-host=scram-sha-256 >"$run/initdb.log" 2>&1 ||
        { cat "$run/initdb.log" >&2; die "initdb failed"; }
    pg_data=$pg_root/data
    (cd "$pg_root" && as_postgres "$pg_bin/pg_ctl" -D "$pg_data" -l "$pg_root/postgres.log" -w -t 60 \
        -o "-p $pg_port -k $pg_root/sock -c listen_addresses=127.0.0.1" start >/dev/null) ||
        { cat "$pg_root/postgres.log" >&2; die "PostgreSQL did not start"; }
    psql_super() { (cd "$pg_root" && as_postgres psql -X -q -v ON_ERROR_STOP=1 -h "$pg_root/sock" \
        -p "$pg_port" -U postgres "$@"); }
    # The roles and database the configuration run creates: group zvn, the server's account.
    psql_super -d postgres -c "CREATE GROUP zvn" \
        -c "CREATE ROLE kelvarix WITH PASSWORD '$pg_password' LOGIN IN GROUP zvn" \
        -c "CREATE DATABASE zvndb WITH OWNER = kelvarix" \
        -c "REVOKE CONNECT,TEMPORARY ON DATABASE zvndb FROM PUBLIC"
    say "Loading sql/zvn_struct_postgresql.sql and sql/zvn_fill.sql"
    psql_super -d zvndb -f - < "$top/sql/zvn_struct_postgresql.sql"
    psql_super -d zvndb -f - < "$top/sql/zvn_fill.sql"
    db_lines="dbServer=127.0.0.1
dbUsername=kelvarix
dbPassword=$pg_password
dbName=zvndb
dbType=QPSQL
dbPort=$pg_port"
fi

cat > "$server_dir/Server.ini" <<EOF
[Database]
$db_lines
[Ports]
ServerManagerPort=$manager_port
ServerAgentPort=$agent_server_port
ManagerPort=$notice_port
AgentPort=$agent_port
WebSocketPort=$websocket_port
EOF

manager() { "$manager_bin" --config-dir "$server_dir" --user "${admin_id:-1}" "$@"; }

# ---------------------------------------------------------------- server and agent
say "Starting KelvarixServer --headless (manager port $manager_port, agent port $agent_server_port)"
(cd "$server_dir" && exec "$bin/KelvarixServer" --headless --config-dir "$server_dir") \
    >"$server_dir/console.log" 2>&1 &
server_pid=$!
for _ in $(seq 1 300); do
    grep -qF "Kelvarix Server is running ....." "$server_dir/console.log" 2>/dev/null && break
    grep -qF "initialization not completed successfully" "$server_dir/console.log" 2>/dev/null &&
        die "the server did not start (see above)"
    kill -0 "$server_pid" 2>/dev/null || die "the server ended at start-up"
    sleep 0.1
done
grep -qF "Kelvarix Server is running ....." "$server_dir/console.log" ||
    die "the server did not report that it is running within 30 s"

say "Creating an administrator for the manager's requests"
admin_id=$(manager add-user main-job --full-name "Main job" | awk '/^user /{print $2}')
[ -n "$admin_id" ] || die "no administrator was created"
echo "administrator id $admin_id"

say "Starting KelvarixAgentService (blind-packet port $agent_port)"
cp "$bin/KelvarixAgentService" "$agent_dir/"
cat > "$agent_dir/Agent.ini" <<EOF
[Client]
Address=127.0.0.1
ServerPort=$agent_server_port
AgentPort=$agent_port
NegotiateOnStartup=1
PollServer=0
EOF
(cd "$agent_dir" && exec ./KelvarixAgentService) >"$agent_dir/console.log" 2>&1 &
agent_pid=$!

say "Waiting for the agent to register"
machine_id=$(manager wait-machine --port "$agent_port" --timeout 60) ||
    die "the agent did not register within 60 s"
echo "machine id $machine_id"

# ---------------------------------------------------------------- the inventory job
say "Creating an inventory job (all sections: 1111111111) for machine $machine_id"
job_output=$(manager add-job --cmd inventory --text 1111111111 --schedule immediately "$machine_id")
echo "$job_output"
job_id=$(echo "$job_output" | awk '/^job /{print $2}')
[ -n "$job_id" ] || die "no job was created"

say "Asking the server to check the jobs now (manager request 12)"
manager job-check

say "Waiting for the agent's inventory report"
manager wait-job "$job_id" --timeout 300 || die "the inventory job did not succeed"

say "What was stored for machine $machine_id"
manager machine "$machine_id"

say "Main job done ($database)"

[ "$web_manager" -eq 1 ] || exit 0

# ---------------------------------------------------------------- the web manager, until Ctrl-C
# The administrator signs in with a password stored the way the set-up stores it (MD5); the
# web manager replaces it with a salted hash at the first sign-in.
web_user=main-job
web_password="kx-$(od -An -N6 -tx1 /dev/urandom | tr -d ' \n')"
web_md5=$(printf '%s' "$web_password" | md5sum | cut -d' ' -f1)
if [ "$database" = sqlite ]; then
    sqlite3 "$server_dir/zvndb.sqlite" "UPDATE users SET passwd='$web_md5' WHERE id=$admin_id"
    database_url="sqlite3:$server_dir/zvndb.sqlite"
else
    psql_super -d zvndb -c "UPDATE users SET passwd='$web_md5' WHERE id=$admin_id"
    database_url="postgresql://kelvarix:$pg_password@127.0.0.1:$pg_port/zvndb"
fi

web_port=$(free_port 3000)
web_dir=$run/web
mkdir -p "$web_dir"
say "Starting the web manager (web_manager/bin/start-web-manager) on 127.0.0.1:$web_port"
DATABASE_URL=$database_url RAILS_LOG_TO_STDOUT=1 \
    SECRET_KEY_BASE=$(od -An -N64 -tx1 /dev/urandom | tr -d ' \n') \
    KELVARIX_SERVER_MANAGER_PORT=$manager_port KELVARIX_NOTICE_PORT=$notice_port \
    KELVARIX_WEBSOCKET_PORT=$websocket_port \
    KELVARIX_UPLOAD_DIR=$server_dir/upload \
    "$top/web_manager/bin/start-web-manager" --port "$web_port" --bind 127.0.0.1 \
    >"$web_dir/console.log" 2>&1 &
web_pid=$!
web_up() {
    python3 -c 'import sys, urllib.request; urllib.request.urlopen(sys.argv[1], timeout=2)' \
        "http://127.0.0.1:$web_port/sign_in" 2>/dev/null
}
for _ in $(seq 1 600); do
    web_up && break
    kill -0 "$web_pid" 2>/dev/null ||
        { tail -n 20 "$web_dir/console.log" >&2; die "the web manager ended at start-up"; }
    sleep 0.1
done
web_up || die "the web manager did not answer within 60 s (see $web_dir/console.log)"

cat <<EOF

== The system is running: server, agent and web manager on this machine.

   Web manager:    http://127.0.0.1:$web_port/
   Administrator:  $web_user
   Password:       $web_password

   Open the address in a browser on this machine, sign in and open machine $machine_id.
   Logs: $server_dir/console.log, $agent_dir/console.log, $web_dir/console.log
   Press Ctrl-C to stop everything.
EOF
# Ctrl-C is how this mode ends: a clean stop, not a failure.
trap 'exit 0' INT TERM
wait "$web_pid" || true
web_pid=""
die "the web manager stopped (see $web_dir/console.log)"
