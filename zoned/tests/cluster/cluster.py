# cluster.py - the zone service's database cluster, real servers started for one test: three
# etcd members, two PostgreSQL 15 nodes under Patroni (deploy/patroni.yml), three corvane-zoned
# instances and haproxy (deploy/haproxy.cfg), each node in a network namespace of its own joined
# by a bridge, so that a test can cut a node off with nftables. Everything carries the test's
# unique name; stop() ends every process it started (by its id) and removes the namespaces and
# the folder. The servers of PostgreSQL, Patroni and etcd run as the unprivileged user of
# scripts/lib/pg-server.sh (czpgtest), in a folder that script makes.
#
# Part of the zone service's cluster tests; changed by whoever maintains the zone service.
import json
import os
import secrets
import shutil
import signal
import subprocess
import time
import urllib.parse

import yaml

ROOT = os.path.realpath(os.path.join(os.path.dirname(__file__), "..", "..", ".."))
PG_SERVER = os.path.join(ROOT, "scripts", "lib", "pg-server.sh")
RUN_USER = "czpgtest"
SERVICE_HOST = "zones.cluster.test"
SUBNET = "10.231.7"

# The nodes and their addresses; etcd members live on db1, db2 and arb.
ADDRESSES = {"db1": 11, "db2": 12, "arb": 13, "svc1": 21, "svc2": 22, "svc3": 23, "front": 30}
DB_NODES = ("db1", "db2")
ETCD_NODES = ("db1", "db2", "arb")
SERVICES = ("svc1", "svc2", "svc3")
ZONED_PORT, ADMIN_PORT, FRONT_PORT = 8443, 9441, 8443
PG_PORT, REST_PORT, ETCD_PORT, PEER_PORT = 5432, 8008, 2379, 2380


def address(node):
    return f"{SUBNET}.{ADDRESSES[node]}"


def run(*command, check=True, **kwargs):
    return subprocess.run(command, check=check, text=True, capture_output=True, **kwargs)


class Cluster:
    def __init__(self, zoned, log=print, db_via="hosts", cores=None, maxconn=2000):
        self.zoned = zoned
        self.maxconn = maxconn  # haproxy's
        self.cores = cores or {}  # process name -> the CPUs it is pinned to (taskset -c)
        self.log = log
        self.db_via = db_via
        self.tag = secrets.token_hex(3)
        self.processes = {}  # name -> Popen
        self.namespaces = []
        self.cuts = {}  # node -> nftables table name
        self.area_file = f"/tmp/czcluster-{self.tag}.area"
        self.area = None
        self.password = secrets.token_hex(12)

    # --- names and folders -------------------------------------------------------------------
    def ns(self, node):
        return f"czc{self.tag}-{node}"

    def path(self, *parts):
        return os.path.join(self.area, *parts)

    def in_ns(self, node, *command):
        return ["ip", "netns", "exec", self.ns(node), *command]

    def as_user(self, node, *command):
        return self.in_ns(node, "runuser", "-u", RUN_USER, "--", *command)

    # --- the network ---------------------------------------------------------------------------
    def make_network(self):
        bridge_ns = self.ns("br")
        run("ip", "netns", "add", bridge_ns)
        self.namespaces.append(bridge_ns)
        run("ip", "-n", bridge_ns, "link", "add", "br0", "type", "bridge")
        run("ip", "-n", bridge_ns, "link", "set", "br0", "up")
        run("ip", "-n", bridge_ns, "link", "set", "lo", "up")
        for node in ADDRESSES:
            name = self.ns(node)
            run("ip", "netns", "add", name)
            self.namespaces.append(name)
            outside = f"cz{self.tag}{node}"[:15]
            run("ip", "link", "add", outside, "type", "veth", "peer", "name", "eth0", "netns", name)
            run("ip", "link", "set", outside, "netns", bridge_ns)
            run("ip", "-n", bridge_ns, "link", "set", outside, "master", "br0", "up")
            run("ip", "-n", name, "addr", "add", f"{address(node)}/24", "dev", "eth0")
            run("ip", "-n", name, "link", "set", "eth0", "up")
            run("ip", "-n", name, "link", "set", "lo", "up")

    def cut(self, node, peers=None):
        """Drops every packet between NODE and the others (or only PEERS) in NODE's namespace."""
        table = f"czc{self.tag}_cut"
        if peers is None:
            rules = ['iifname "eth0" drop', 'oifname "eth0" drop']
        else:
            listed = ", ".join(address(p) for p in peers)
            rules = [f"ip saddr {{ {listed} }} drop", f"ip daddr {{ {listed} }} drop"]
        script = (f"table inet {table} {{\n chain input {{ type filter hook input priority 0;"
                  f" {rules[0]}; }}\n chain output {{ type filter hook output priority 0;"
                  f" {rules[1]}; }}\n}}\n")
        run(*self.in_ns(node, "nft", "-f", "-"), input=script)
        self.cuts[node] = table

    def heal(self, node):
        table = self.cuts.pop(node, None)
        if table:
            run(*self.in_ns(node, "nft", "delete", "table", "inet", table), check=False)

    # --- servers --------------------------------------------------------------------------------
    def start(self, name, command, node, env=None):
        log = open(self.path(f"{name}.log"), "ab")
        pinned = self.cores.get(name)
        if pinned:
            command = ["taskset", "-c", pinned, *command]
        # In the area, which the servers' user may enter: the checkout, where the test was
        # started, may stand in a folder that user cannot (initdb then cannot begin).
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT,
                                   env={**os.environ, **(env or {})}, start_new_session=True,
                                   cwd=self.area)
        log.close()
        self.processes[name] = process
        return process

    def make_area(self):
        self.area = run(PG_SERVER, "area-make", self.area_file).stdout.strip()
        os.chmod(self.area, 0o711)

    def start_etcd(self):
        cluster = ",".join(f"etcd-{n}=http://{address(n)}:{PEER_PORT}" for n in ETCD_NODES)
        for node in ETCD_NODES:
            ip = address(node)
            self.start(f"etcd-{node}", self.as_user(
                node, "etcd", "--name", f"etcd-{node}", "--data-dir", self.path(f"etcd-{node}"),
                "--listen-client-urls", f"http://{ip}:{ETCD_PORT},http://127.0.0.1:{ETCD_PORT}",
                "--advertise-client-urls", f"http://{ip}:{ETCD_PORT}",
                "--listen-peer-urls", f"http://{ip}:{PEER_PORT}",
                "--initial-advertise-peer-urls", f"http://{ip}:{PEER_PORT}",
                "--initial-cluster", cluster, "--initial-cluster-state", "new",
                "--initial-cluster-token", f"czc{self.tag}", "--heartbeat-interval", "100",
                "--election-timeout", "1000", "--pre-vote", "--enable-v2=true"), node)

    def patroni_config(self, node):
        with open(os.path.join(ROOT, "deploy", "patroni.yml")) as f:
            config = yaml.safe_load(f)
        ip = address(node)
        config["name"] = node
        config["scope"] = f"czc{self.tag}"
        config["restapi"] = {"listen": f"{ip}:{REST_PORT}", "connect_address": f"{ip}:{REST_PORT}"}
        # Each node's own etcd member first: cut off with it, the node sees only a minority.
        config["etcd"] = {"hosts": [f"{address(n)}:{ETCD_PORT}" for n in ETCD_NODES]}
        pg = config["postgresql"]
        pg["listen"] = f"{ip}:{PG_PORT}"
        pg["connect_address"] = f"{ip}:{PG_PORT}"
        pg["data_dir"] = self.path(f"pg-{node}")
        pg["pgpass"] = self.path(f"pgpass-{node}")
        sockets = self.path(f"sockets-{node}")  # the two nodes share the port number
        os.makedirs(sockets, mode=0o700, exist_ok=True)
        shutil.chown(sockets, RUN_USER)
        pg.setdefault("parameters", {})["unix_socket_directories"] = sockets
        pg["parameters"]["fsync"] = os.environ.get("CZ_PG_FSYNC", "on")
        for user in pg["authentication"].values():
            user["password"] = self.password
        pg["pg_hba"] = [line.replace("peer", "scram-sha-256") for line in pg["pg_hba"]]
        config["log"] = {"level": "INFO"}
        path = self.path(f"patroni-{node}.yml")
        with open(path, "w") as f:
            yaml.safe_dump(config, f)
        os.chmod(path, 0o600)
        shutil.chown(path, RUN_USER)
        return path

    def start_patroni(self, node):
        self.start(f"patroni-{node}", self.as_user(node, "patroni", self.patroni_config(node)),
                   node)

    def db_uri(self, hosts=DB_NODES, attrs="read-write", direct=False):
        if self.db_via == "haproxy" and not direct:
            host = f"{address('front')}:{PG_FRONT_PORT}"
        else:
            host = ",".join(f"{address(n)}:{PG_PORT}" for n in hosts)
        query = {"connect_timeout": "2", "target_session_attrs": attrs}
        return (f"postgresql://postgres:{self.password}@{host}/postgres?"
                + urllib.parse.urlencode(query))

    def node_uri(self, node):
        return self.db_uri(hosts=(node,), attrs="any", direct=True)

    def rest(self, node, path, timeout=2):
        result = run(*self.in_ns("front", "curl", "-s", "-m", str(timeout),
                                 f"http://{address(node)}:{REST_PORT}{path}"), check=False)
        return result.stdout

    def members(self):
        for node in DB_NODES:
            try:
                return json.loads(self.rest(node, "/cluster"))["members"]
            except (ValueError, KeyError):
                continue
        return []

    def roles(self):
        """{node: role} of the members as Patroni sees them (leader, sync_standby, replica)."""
        return {m["name"]: m["role"] for m in self.members() if m.get("state") in
                ("running", "streaming")}

    def wait_healthy(self, timeout=120):
        """Until one leader and one synchronous standby; returns the leader's name."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            roles = self.roles()
            leaders = [n for n, r in roles.items() if r == "leader"]
            if len(leaders) == 1 and "sync_standby" in roles.values():
                return leaders[0]
            time.sleep(0.5)
        raise RuntimeError(f"no leader with a synchronous standby in {timeout} s: {self.members()}")

    def psql(self, uri, sql):
        result = run(*self.in_ns("front", "psql", "-X", "-At", "-F", " ", uri, "-c", sql),
                     check=False, timeout=30)
        if result.returncode != 0:
            raise RuntimeError(f"psql: {result.stderr.strip()}")
        return result.stdout

    def start_service(self, node):
        ip = address(node)
        self.start(node, self.in_ns(
            node, self.zoned, "serve", "--db", self.db_uri(), "--cert", self.path("service.pem"),
            "--key", self.path("service.key"), "--listen", f"{ip}:{ZONED_PORT}",
            "--admin-listen", f"{ip}:{ADMIN_PORT}", "--rate-limit", "0", "--band-width", "0.25",
            "--io-threads", "2",
            # Behind haproxy every connection comes from its address.
            "--max-connections-per-address", "20000"), node)

    def service_ready(self, node, path="/readyz"):
        result = run(*self.in_ns("front", "curl", "-s", "-o", "/dev/null", "-w", "%{http_code}",
                                 "-m", "2", f"http://{address(node)}:{ADMIN_PORT}{path}"),
                     check=False)
        return result.stdout.strip() == "200"

    def wait_services(self, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if all(self.service_ready(n) for n in SERVICES):
                return
            for n in SERVICES:
                if self.processes[n].poll() is not None:
                    raise RuntimeError(f"{n} exited: {self.tail(n)}")
            time.sleep(0.3)
        raise RuntimeError("the service instances did not become ready")

    def start_haproxy(self):
        env = {"CZ_FRONT": f"{address('front')}:{FRONT_PORT}", "CZ_MAXCONN": str(self.maxconn)}
        for i, node in enumerate(SERVICES, 1):
            env[f"CZ_ZONED_{i}"] = f"{address(node)}:{ZONED_PORT}"
            env[f"CZ_HEALTH_{i}"] = str(ADMIN_PORT)
        for i, node in enumerate(DB_NODES, 1):
            env[f"CZ_PG_{i}"] = f"{address(node)}:{PG_PORT}"
            env[f"CZ_PATRONI_{i}"] = str(REST_PORT)
        env["CZ_PG_FRONT"] = f"{address('front')}:{PG_FRONT_PORT}"
        files = ["-f", os.path.join(ROOT, "deploy", "haproxy.cfg")]
        if self.db_via == "haproxy":
            files += ["-f", os.path.join(ROOT, "deploy", "haproxy-postgres.cfg")]
        self.start("haproxy", self.in_ns("front", "haproxy", "-db", *files), "front", env)

    def make_certificate(self):
        key = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
        run("openssl", "req", "-x509", "-new", *key, "-days", "2", "-subj", "/CN=cluster test CA",
            "-addext", "basicConstraints=critical,CA:TRUE", "-keyout", self.path("ca.key"),
            "-out", self.path("ca.pem"))
        run("openssl", "req", "-new", *key, "-subj", f"/CN={SERVICE_HOST}", "-keyout",
            self.path("service.key"), "-out", self.path("service.csr"))
        with open(self.path("service.ext"), "w") as f:
            f.write(f"basicConstraints=CA:FALSE\nsubjectAltName=DNS:{SERVICE_HOST}\n")
        run("openssl", "x509", "-req", "-in", self.path("service.csr"), "-CA", self.path("ca.pem"),
            "-CAkey", self.path("ca.key"), "-set_serial", "1", "-days", "2", "-extfile",
            self.path("service.ext"), "-out", self.path("service.pem"))

    def add_users(self, count):
        """COUNT users through the first instance's database; writes NAME TOKEN lines to a file."""
        lines = []
        for i in range(count):
            name = f"trader-{i:03d}"
            token = run(*self.in_ns("front", self.zoned, "user", "add", name, "--db",
                                    self.db_uri())).stdout.strip()
            lines.append(f"{name} {token}\n")
        path = self.path("tokens.txt")
        with open(path, "w") as f:
            f.writelines(lines)
        os.chmod(path, 0o600)
        return path

    def bring_up(self, users=20):
        self.make_network()
        self.make_area()
        self.make_certificate()
        self.start_etcd()
        for node in DB_NODES:
            self.start_patroni(node)
        started = time.time()
        leader = self.wait_healthy()
        self.log(f"cluster up in {time.time() - started:.1f} s, leader {leader}")
        if self.db_via == "haproxy":
            self.start_haproxy()
            time.sleep(3)  # haproxy starts with every server up: the standby's checks fail first
            self.wait_database()
        self.start_service(SERVICES[0])  # the schema is made once, by the first
        self.wait_ready_one(SERVICES[0])
        for node in SERVICES[1:]:
            self.start_service(node)
        self.wait_services()
        if self.db_via != "haproxy":
            self.start_haproxy()
        tokens = self.add_users(users)
        time.sleep(2.5)  # haproxy's first checks (rise 2)
        return tokens

    def wait_database(self, timeout=30):
        """Until the service's URI reaches the primary (haproxy's front up and checked)."""
        deadline = time.time() + timeout
        while time.time() < deadline:
            try:
                if self.psql(self.db_uri(), "SELECT 1").strip() == "1":
                    return
            except RuntimeError:
                pass
            time.sleep(0.3)
        raise RuntimeError("the database is not reached through the service's URI")

    def wait_ready_one(self, node, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline and not self.service_ready(node):
            if self.processes[node].poll() is not None:
                raise RuntimeError(f"{node} exited: {self.tail(node)}")
            time.sleep(0.3)

    # --- faults ---------------------------------------------------------------------------------
    def postmaster_pid(self, node):
        try:
            with open(self.path(f"pg-{node}", "postmaster.pid")) as f:
                return int(f.readline())
        except (OSError, ValueError):
            return None

    def kill_postgres(self, node):
        """SIGKILL to the node's postmaster and every process it started."""
        pid = self.postmaster_pid(node)
        if pid is None:
            raise RuntimeError(f"no PostgreSQL running on {node}")
        children = run("ps", "-o", "pid=", "--ppid", str(pid), check=False).stdout.split()
        for victim in [pid, *map(int, children)]:
            try:
                os.kill(victim, signal.SIGKILL)
            except ProcessLookupError:
                pass

    def kill(self, name):
        process = self.processes.get(name)
        if process and process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()

    def tail(self, name, lines=20):
        try:
            with open(self.path(f"{name}.log"), errors="replace") as f:
                return "".join(f.readlines()[-lines:])
        except OSError:
            return ""

    def writable_in_own_ns(self, node):
        """True while NODE's PostgreSQL, asked from its own namespace, takes writes."""
        result = run(*self.in_ns(node, "psql", "-X", "-At", self.node_uri(node), "-c",
                                 "SELECT pg_is_in_recovery()"), check=False, timeout=10)
        return result.stdout.strip() == "f"

    def zones_of(self, node, token, data):
        url = (f"https://{SERVICE_HOST}:{ZONED_PORT}/s.php?&type=1&pass={token}&data="
               + urllib.parse.quote(data, safe=":^"))
        result = run(*self.in_ns("front", "curl", "-s", "-m", "5", "--cacert",
                                 self.path("ca.pem"), "--resolve",
                                 f"{SERVICE_HOST}:{ZONED_PORT}:{address(node)}", url), check=False)
        return result.stdout

    def same_zones(self, a, b):
        """True when instances A and B answer a zone data request alike (the same lines held)."""
        with open(self.path("tokens.txt")) as f:
            token = f.readline().split()[1]
        data = ":B^97.10:S^102.10:P^100.00:M^CLUSTER0:V^003:"
        self.zones_of(a, token, data)
        time.sleep(1)
        first, second = self.zones_of(a, token, data), self.zones_of(b, token, data)
        self.log(f"zones of {a}: {first[:80]}; of {b}: {second[:80]}")
        return first == second and first.startswith(":")

    # --- the end --------------------------------------------------------------------------------
    def stop(self):
        for node in list(self.cuts):
            self.heal(node)
        order = ["haproxy", *SERVICES, *(f"patroni-{n}" for n in DB_NODES),
                 *(f"etcd-{n}" for n in ETCD_NODES)]
        for name in order + [n for n in self.processes if n not in order]:
            process = self.processes.get(name)
            if process is None or process.poll() is not None:
                continue
            os.killpg(process.pid, signal.SIGTERM)
            try:
                process.wait(timeout=30)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        if self.area:
            for node in DB_NODES:  # a postmaster left by a killed Patroni
                pid = self.postmaster_pid(node)
                if pid is not None and os.path.exists(f"/proc/{pid}"):
                    try:
                        os.kill(pid, signal.SIGKILL)
                    except ProcessLookupError:
                        pass
            if os.environ.get("CZ_CLUSTER_KEEP"):
                self.log(f"kept {self.area}")
            else:
                run(PG_SERVER, "area-remove", self.area_file, check=False)
        for name in reversed(self.namespaces):
            run("ip", "netns", "del", name, check=False)
        self.namespaces = []


PG_FRONT_PORT = 5433
