# shellcheck shell=bash
# Two hosts: network namespaces joined by a veth pair. Source, then:
#   netns_pair_up TAG    # sets SERVER_NS CLIENT_NS SERVER_ADDRESS CLIENT_ADDRESS
#   netns_pair_down      # safe to call more than once
# The addresses are private to the pair, so concurrent pairs do not meet.

SERVER_NS=""
CLIENT_NS=""
SERVER_ADDRESS=10.77.0.1
CLIENT_ADDRESS=10.77.0.2

netns_pair_up() {
  SERVER_NS="$1-srv"
  CLIENT_NS="$1-cli"
  ip netns add "$SERVER_NS" && ip netns add "$CLIENT_NS" &&
    ip -n "$SERVER_NS" link add veth0 type veth peer name veth1 netns "$CLIENT_NS" &&
    ip -n "$SERVER_NS" addr add "$SERVER_ADDRESS/24" dev veth0 &&
    ip -n "$CLIENT_NS" addr add "$CLIENT_ADDRESS/24" dev veth1 &&
    ip -n "$SERVER_NS" link set lo up && ip -n "$CLIENT_NS" link set lo up &&
    ip -n "$SERVER_NS" link set veth0 up && ip -n "$CLIENT_NS" link set veth1 up
}

netns_pair_down() {
  [[ -n $SERVER_NS ]] && ip netns del "$SERVER_NS" 2>/dev/null
  [[ -n $CLIENT_NS ]] && ip netns del "$CLIENT_NS" 2>/dev/null
  SERVER_NS=""
  CLIENT_NS=""
  return 0
}
