package main

import (
	"errors"
	"net"
	"strings"
	"time"

	"golang.org/x/crypto/ssh"
)

const (
	channelType         = "revivod-eduziri"
	keepaliveRequest    = "keepalive@openssh.com"
	globalRequestSpread = 50 * time.Millisecond // gap between the later global requests
	rejectMessage       = "channel refused by stand-in"
	serverVersion       = "SSH-2.0-standin"
	unixPrefix          = "unix:" // marks a target that is a Unix socket path
)

// serverConfig builds the SSH server settings from the flags; each auth
// attempt is recorded for the tunnel t.
func (s *service) serverConfig(t *tunnel) *ssh.ServerConfig {
	cfg := &ssh.ServerConfig{
		ServerVersion: serverVersion,
		AuthLogCallback: func(meta ssh.ConnMetadata, method string, err error) {
			ev := t.base()
			ev["method"] = method
			ev["user"] = meta.User()
			ev["ok"] = err == nil
			if err != nil {
				ev["error"] = err.Error()
			}
			s.rec.add("ssh_auth", ev)
		},
	}
	cfg.RekeyThreshold = s.opts.rekeyBytes
	if s.opts.noAuthMethods {
		// Offering only a method that always fails leaves a password-only
		// client with nothing to try.
		cfg.PublicKeyCallback = func(ssh.ConnMetadata, ssh.PublicKey) (*ssh.Permissions, error) {
			return nil, errors.New("no key is accepted")
		}
	} else {
		cfg.PasswordCallback = func(meta ssh.ConnMetadata, password []byte) (*ssh.Permissions, error) {
			if meta.User() == "" && string(password) == s.opts.requirePassword {
				return nil, nil
			}
			return nil, errors.New("wrong user or password")
		}
	}
	cfg.AddHostKey(s.hostKey)
	return cfg
}

// serveSSH runs an SSH server on nc until the connection ends and returns why
// it ended.
func (s *service) serveSSH(t *tunnel, nc *wsNetConn) string {
	conn, chans, reqs, err := ssh.NewServerConn(nc, s.serverConfig(t))
	if err != nil {
		if !nc.versionDone {
			s.recordVersion(t, nc.clientVersion(), false)
		}
		ev := t.base()
		ev["ok"] = false
		ev["error"] = err.Error()
		s.rec.add("ssh_handshake", ev)
		return "ssh handshake failed: " + err.Error()
	}
	defer conn.Close()
	ev := t.base()
	ev["ok"] = true
	ev["client_version"] = string(conn.ClientVersion())
	s.rec.add("ssh_handshake", ev)

	go s.recordClientRequests(t, reqs)
	if s.opts.globalRequests > 0 {
		// The first request goes out before any channel is taken on.
		s.sendGlobalRequest(t, conn, 1)
		go func() {
			for i := 2; i <= s.opts.globalRequests; i++ {
				time.Sleep(globalRequestSpread)
				s.sendGlobalRequest(t, conn, i)
			}
		}()
	}
	go func() {
		n := 0
		for nc := range chans {
			n++
			go s.serveChannel(t, conn, nc, n)
		}
	}()
	err = conn.Wait()
	ev = t.base()
	if err != nil {
		ev["error"] = err.Error()
	}
	s.rec.add("ssh_end", ev)
	return "ssh connection ended"
}

// recordVersion records the first line the client sent; complete tells
// whether it ended with a line feed.
func (s *service) recordVersion(t *tunnel, line string, complete bool) {
	ev := t.base()
	ev["version"] = line
	ev["complete"] = complete
	s.rec.add("ssh_version", ev)
}

func (s *service) sendGlobalRequest(t *tunnel, conn ssh.Conn, n int) {
	ok, _, err := conn.SendRequest(keepaliveRequest, true, nil)
	ev := t.base()
	ev["n"] = n
	ev["type"] = keepaliveRequest
	ev["ok"] = ok
	if err != nil {
		ev["error"] = err.Error()
	}
	s.rec.add("global_request", ev)
}

// recordClientRequests records the global requests the client sends and
// refuses those that want a reply.
func (s *service) recordClientRequests(t *tunnel, reqs <-chan *ssh.Request) {
	for r := range reqs {
		ev := t.base()
		ev["type"] = r.Type
		ev["want_reply"] = r.WantReply
		s.rec.add("client_global_request", ev)
		if r.WantReply {
			r.Reply(false, nil)
		}
	}
}

// serveChannel takes on or refuses one channel open and, once taken, pipes it
// to the session's target.
func (s *service) serveChannel(t *tunnel, conn ssh.Conn, nc ssh.NewChannel, n int) {
	t.reportFrames(false)
	ev := t.base()
	ev["channel"] = n
	ev["type"] = nc.ChannelType()
	ev["extra_len"] = len(nc.ExtraData())
	refuse := func(reason ssh.RejectionReason, message string) {
		nc.Reject(reason, message)
		ev["accepted"] = false
		ev["reason"] = message
		s.rec.add("channel_open", ev)
	}
	if nc.ChannelType() != channelType {
		refuse(ssh.UnknownChannelType, "unknown channel type")
		return
	}
	if s.opts.rejectChannels {
		refuse(ssh.Prohibited, rejectMessage)
		return
	}
	target, err := s.dialTarget(t.platform)
	if err != nil {
		refuse(ssh.ConnectionFailed, err.Error())
		return
	}
	ch, reqs, err := nc.Accept()
	if err != nil {
		if target != nil {
			target.Close()
		}
		ev["accepted"] = false
		ev["reason"] = err.Error()
		s.rec.add("channel_open", ev)
		return
	}
	ev["accepted"] = true
	s.rec.add("channel_open", ev)
	go ssh.DiscardRequests(reqs)
	if s.opts.channelRequest != "" {
		go s.sendChannelRequest(t, ch, n)
	}
	var fromClient, toClient int64
	if target == nil {
		fromClient, toClient = echo(ch)
	} else {
		fromClient, toClient = pipe(ch, target)
	}
	ev = t.base()
	ev["channel"] = n
	ev["from_client"] = fromClient
	ev["to_client"] = toClient
	s.rec.add("channel_close", ev)
}

func (s *service) sendChannelRequest(t *tunnel, ch ssh.Channel, n int) {
	ok, err := ch.SendRequest(s.opts.channelRequest, true, nil)
	ev := t.base()
	ev["channel"] = n
	ev["type"] = s.opts.channelRequest
	ev["ok"] = ok
	if err != nil {
		ev["error"] = err.Error()
	}
	s.rec.add("channel_request", ev)
}

// dialTarget connects to the platform's target; nil without error means echo.
func (s *service) dialTarget(platform string) (net.Conn, error) {
	addr := s.opts.targetAndroid
	if platform == "ios" {
		addr = s.opts.targetIOS
	}
	if addr == "" {
		return nil, nil
	}
	if strings.HasPrefix(addr, unixPrefix) {
		return net.Dial("unix", strings.TrimPrefix(addr, unixPrefix))
	}
	return net.Dial("tcp", addr)
}
