# Sourced by the benchmark scripts: a local nginx of their own.
#   free_port                     a port on 127.0.0.1 that nothing listens on now
#   start_nginx WORK SERVERS URL  writes WORK/nginx.conf with the server blocks SERVERS, starts
#                                 nginx in the background (nginx_pid, for the caller to end) and
#                                 waits until URL answers

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

start_nginx() {
  local work=$1 servers=$2 url=$3
  mkdir -p "$work/tmp"
  cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/error.log;
events { worker_connections 64; }
http {
  access_log off;
  sendfile on;
  client_body_temp_path $work/tmp;
  proxy_temp_path $work/tmp;
  fastcgi_temp_path $work/tmp;
  uwsgi_temp_path $work/tmp;
  scgi_temp_path $work/tmp;
$servers
}
CONF
  nginx -c "$work/nginx.conf" -p "$work" &
  nginx_pid=$!
  for _ in $(seq 50); do curl -s -o /dev/null -r 0-0 "$url" && return; sleep 0.1; done
  echo "nginx does not answer at $url" >&2
  return 1
}
