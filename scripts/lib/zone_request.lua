-- zone_request.lua - wrk's script for scripts/load-test-nginx.sh: every request a zone data
-- request as a study sends it, of one of the users in the tokens file (the first argument after
-- `--`), on one of four instruments, six buy lines and six sell lines that move a little from one
-- request of a user to the next. Each thread walks the users from its own place. At the end it
-- prints one line the script reads:
--   wrk-result requests=N seconds=S errors=E non2xx=K p50_ms=A p99_ms=B
-- The requests are formed once, in init(), so that forming them costs wrk nothing while it runs.

local rounds = 4 -- requests formed per user; the user's lines move between them
local formed = {}
local next_index = 1
local threads_set_up = 0

function setup(thread)
  threads_set_up = threads_set_up + 1
  thread:set("thread_id", threads_set_up)
end

-- A price of hundredths as the study writes it: 9725 is 97.25.
local function price(hundredths)
  return string.format("%d.%02d", math.floor(hundredths / 100), hundredths % 100)
end

local function zone_data(user, round)
  local x = (user * 2654435761 + round * 40503) % 4294967296
  local function next_value(spread)
    x = (x * 1664525 + 1013904223) % 4294967296
    return math.floor(x / 256) % spread
  end
  local records = {}
  for line = 0, 5 do
    records[#records + 1] = "B^" .. price(9700 - 50 * line + next_value(100))
    records[#records + 1] = "S^" .. price(10100 + 50 * line + next_value(100))
  end
  return ":" .. table.concat(records, ":") .. ":P^100.00:M^LOAD" .. (user % 4) .. ":V^003:"
end

function init(args)
  local tokens = {}
  local file = assert(io.open(args[1], "r"), "zone_request.lua: cannot read the tokens file")
  for token in file:lines() do
    if token ~= "" then tokens[#tokens + 1] = token end
  end
  file:close()
  assert(#tokens > 0, "zone_request.lua: no token in the tokens file")
  -- Neither ':' '^' '.' nor the letters and digits here are percent-encoded by the study.
  for round = 0, rounds - 1 do
    for user = 1, #tokens do
      formed[#formed + 1] = wrk.format("GET", "/s.php?&type=1&pass=" .. tokens[user] ..
        "&data=" .. zone_data(user - 1, round))
    end
  end
  local id = tonumber(wrk.thread:get("thread_id")) or 1
  next_index = 1 + ((id - 1) * 997) % #formed
end

function request()
  local text = formed[next_index]
  next_index = next_index % #formed + 1
  return text
end

function done(summary, latency, requests)
  local e = summary.errors
  io.write(string.format(
    "wrk-result requests=%d seconds=%.3f errors=%d non2xx=%d p50_ms=%.3f p99_ms=%.3f\n",
    summary.requests, summary.duration / 1e6, e.connect + e.read + e.write + e.timeout,
    e.status, latency:percentile(50) / 1000, latency:percentile(99) / 1000))
end
