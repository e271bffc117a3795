// Command standin is a local stand-in of the remote device service for
// end-to-end tests and benchmarks. It serves the session API, the tunnel
// WebSocket with an SSH server inside it, and connects every SSH channel to a
// local target (or echoes it). Everything the client does is recorded as JSON
// lines so tests can check the wire form; flags make the service misbehave.
//
// On start it prints "PORT <n>" on stdout once it listens. SIGINT and SIGTERM
// end it with status 0.
//
// Record events (one JSON object per line; every line has "event" and
// "time_ms", tunnel events also "tunnel" (1, 2, ... per upgrade) and
// "session"):
//
//	start                 port, host_key_type, fingerprint_md5, fingerprint_sha256
//	http                  method, target, request_line, headers (raw lines in wire
//	                      order), body, status (0: never answered), platform and
//	                      session (creation), session and known (deletion)
//	ws_upgrade            like http plus subprotocols (offered); status 503
//	                      after refuse-tunnels, 404 for an unknown session,
//	                      else 101
//	ws_frames             the client's frames so far: frames, max_payload,
//	                      payload_bytes, unmasked, rsv_set, opcodes, final;
//	                      written when changed every 100 ms, on each channel
//	                      open and once with final true when the tunnel ends
//	ws_ping, ws_pong      payload of each ping sent and pong received
//	ws_close_received     code, text of the client's close frame
//	ws_close_sent         the close frame of -ws-close-after went out (error)
//	ws_end                reason
//	ssh_version           version (first line the client sent, no line end),
//	                      complete (a line end was seen)
//	ssh_auth              method, user, ok, error
//	ssh_handshake         ok, client_version or error
//	ssh_end               error (why the SSH connection ended)
//	global_request        n, type, ok (the client's reply), error
//	client_global_request type, want_reply
//	channel_open          channel (1, 2, ... per tunnel), type, extra_len,
//	                      accepted, reason (when refused)
//	channel_request       channel, type, ok (the client's reply), error
//	channel_close         channel, from_client, to_client (bytes)
//	control               action, known (POST /standin/{action}, control.go)
package main

import (
	"crypto/tls"
	"flag"
	"fmt"
	"net"
	"net/http"
	"os"
	"os/signal"
	"syscall"
	"time"

	"golang.org/x/crypto/ssh"
)

// options are the command-line flags.
type options struct {
	listen, prefix, record     string
	tlsCert, tlsKey            string
	createStatus, deleteStatus int
	createBody, createBodyJSON string
	hangCreate, hangDelete     bool
	createDelay                time.Duration
	hostKeyType                string
	requirePassword            string
	noAuthMethods              bool
	dropAfterUpgrade           bool
	wsTextFrames               bool
	wsPings                    int
	wsCloseAfter               time.Duration
	rejectChannels             bool
	noSSH                      bool
	rekeyBytes                 uint64
	globalRequests             int
	channelRequest             string
	targetAndroid, targetIOS   string
}

func parseFlags() *options {
	o := &options{}
	flag.StringVar(&o.listen, "listen", "127.0.0.1:0", "address to listen on")
	flag.StringVar(&o.prefix, "prefix", "/api/v1", "path prefix of the API")
	flag.StringVar(&o.record, "record", "", "append events as JSON lines to this file")
	flag.StringVar(&o.tlsCert, "tls-cert", "", "serve HTTPS with this PEM certificate (chain)")
	flag.StringVar(&o.tlsKey, "tls-key", "", "PEM private key of -tls-cert")
	flag.IntVar(&o.createStatus, "create-status", http.StatusOK, "status of session creation answers")
	flag.StringVar(&o.createBody, "create-body", "", "raw body of session creation answers")
	flag.StringVar(&o.createBodyJSON, "create-body-json", "", "raw JSON body of session creation answers")
	flag.BoolVar(&o.hangCreate, "hang-create", false, "never answer session creation")
	flag.DurationVar(&o.createDelay, "create-delay", 0, "answer session creations this long after they arrive")
	flag.IntVar(&o.deleteStatus, "delete-status", http.StatusOK, "status of session deletion answers")
	flag.BoolVar(&o.hangDelete, "hang-delete", false, "never answer session deletion")
	flag.StringVar(&o.hostKeyType, "host-key-type", "ed25519", "SSH host key: ed25519, ecdsa or rsa")
	flag.StringVar(&o.requirePassword, "require-password", "", "password the SSH login needs (user stays empty)")
	flag.BoolVar(&o.noAuthMethods, "no-auth-methods", false, "offer no SSH auth method a password client can use")
	flag.BoolVar(&o.dropAfterUpgrade, "drop-ws-after-upgrade", false, "close TCP right after the upgrade")
	flag.BoolVar(&o.wsTextFrames, "ws-text-frames", false, "send SSH bytes as text messages")
	flag.IntVar(&o.wsPings, "ws-pings", 0, "send this many pings after the upgrade")
	flag.DurationVar(&o.wsCloseAfter, "ws-close-after", 0, "send a close frame (1000) this long after the upgrade")
	flag.BoolVar(&o.rejectChannels, "reject-channels", false, "refuse every channel open")
	flag.BoolVar(&o.noSSH, "no-ssh", false, "upgrade but never start SSH")
	flag.Uint64Var(&o.rekeyBytes, "ssh-rekey-bytes", 0, "SSH rekey threshold in bytes (0: library default)")
	flag.IntVar(&o.globalRequests, "global-requests", 0, "send this many global requests after auth")
	flag.StringVar(&o.channelRequest, "channel-request", "", "send a request of this type on every channel")
	flag.StringVar(&o.targetAndroid, "target-android", "", "host:port for channels of android sessions (default: echo)")
	flag.StringVar(&o.targetIOS, "target-ios", "", "host:port or unix:/path for channels of ios sessions (default: echo)")
	flag.Parse()
	return o
}

func main() {
	opts := parseFlags()
	if err := run(opts); err != nil {
		fmt.Fprintln(os.Stderr, "standin:", err)
		os.Exit(1)
	}
}

func run(opts *options) error {
	hostKey, err := newHostKey(opts.hostKeyType)
	if err != nil {
		return err
	}
	rec, err := openRecorder(opts.record)
	if err != nil {
		return err
	}
	var tlsConfig *tls.Config
	if opts.tlsCert != "" || opts.tlsKey != "" {
		cert, err := tls.LoadX509KeyPair(opts.tlsCert, opts.tlsKey)
		if err != nil {
			return err
		}
		// HTTP/1.1 only: the WebSocket upgrade does not exist in HTTP/2.
		tlsConfig = &tls.Config{Certificates: []tls.Certificate{cert}, NextProtos: []string{"http/1.1"}}
	}
	ln, err := net.Listen("tcp", opts.listen)
	if err != nil {
		return err
	}
	port := ln.Addr().(*net.TCPAddr).Port
	rec.add("start", event{
		"port":               port,
		"host_key_type":      hostKey.PublicKey().Type(),
		"fingerprint_md5":    ssh.FingerprintLegacyMD5(hostKey.PublicKey()),
		"fingerprint_sha256": ssh.FingerprintSHA256(hostKey.PublicKey()),
	})
	// Signals are caught before the readiness line, so that a test may stop
	// the stand-in as soon as it has seen the line.
	stop := make(chan os.Signal, 1)
	signal.Notify(stop, syscall.SIGINT, syscall.SIGTERM)
	server := &http.Server{Handler: newService(opts, rec, hostKey), ConnContext: withConn}
	go server.Serve(&tapListener{Listener: ln, tls: tlsConfig})
	fmt.Printf("PORT %d\n", port)
	<-stop
	return nil
}
