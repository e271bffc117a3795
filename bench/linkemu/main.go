// Command linkemu forwards each accepted TCP connection to a target through an
// emulated network link. Each direction has a one-way delay, a rate limit and a
// bounded bottleneck queue. When the queue is full it stops reading from the
// sender, which then sees back-pressure as it would from a slow link; nothing is
// ever dropped or reordered. Its sockets' receive buffers are fixed small, so
// that the kernel hides no extra queue in front of the link.
//
//	linkemu -target HOST:PORT [-delay 20ms] [-jitter 0] [-rate-mbit 200]
//	        [-rate-mbit-changed 0] [-queue-bytes 262144]
//	linkemu -selfcheck [-delay ...] [-rate-mbit ...] [-queue-bytes ...]
//
// -jitter varies each burst's delay by up to that much either way (bursts
// still arrive in order). With -rate-mbit-changed, SIGUSR1 switches every
// connection's rate to it and SIGUSR2 back to -rate-mbit: a path whose rate
// changes in the middle of a transfer.
//
// -selfcheck measures the link's delay, rate and integrity through an echo
// server of its own, prints the figures and exits non-zero if they are off.
package main

import (
	"bytes"
	"crypto/sha256"
	"errors"
	"flag"
	"fmt"
	"io"
	"log"
	"math"
	"math/rand"
	"net"
	"os"
	"os/signal"
	"sort"
	"sync/atomic"
	"syscall"
	"time"
)

// receiveBufferBytes is SO_RCVBUF of every socket the link owns: what a sender
// has handed over but the link has not taken into its queue yet, a queue the
// link would hide if it were large. Send buffers stay as the kernel sizes them:
// bytes reach them only when the link delivers them, so they hold back only a
// receiver slower than the link.
const receiveBufferBytes = 16 * 1024

// readChunkBytes is the most the link reads from a sender at once: the grain at
// which the bottleneck queue fills.
const readChunkBytes = 32 * 1024

// wireBursts bounds the bursts travelling between the queue and the far end.
const wireBursts = 1 << 16

type link struct {
	delay  time.Duration
	jitter time.Duration
	// The rate in bytes per second, as float64 bits: a signal may change it
	// while connections run.
	bytesPerSec *atomic.Uint64
	queueBytes  int
}

func (l link) rate() float64 { return math.Float64frombits(l.bytesPerSec.Load()) }

// followRateSignals switches the rate to changed on SIGUSR1 and back to base
// on SIGUSR2.
func (l link) followRateSignals(base, changed float64) {
	signals := make(chan os.Signal, 4)
	signal.Notify(signals, syscall.SIGUSR1, syscall.SIGUSR2)
	go func() {
		for s := range signals {
			rate := base
			if s == syscall.SIGUSR1 {
				rate = changed
			}
			l.bytesPerSec.Store(math.Float64bits(rate))
			log.Printf("linkemu: rate %.1f Mbit/s", rate*8/1e6)
		}
	}()
}

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "TCP address to listen on")
	target := flag.String("target", "", "host:port to forward to")
	delay := flag.Duration("delay", 20*time.Millisecond, "one-way delay of each direction")
	jitter := flag.Duration("jitter", 0, "each burst's delay varies by up to this much either way")
	rateMbit := flag.Float64("rate-mbit", 200, "rate of each direction in Mbit/s")
	changedMbit := flag.Float64("rate-mbit-changed", 0, "rate after SIGUSR1, until SIGUSR2")
	queueBytes := flag.Int("queue-bytes", 256*1024, "bottleneck queue of each direction in bytes")
	selfcheck := flag.Bool("selfcheck", false, "measure delay, rate and integrity, then exit")
	flag.Parse()
	l := link{delay: *delay, jitter: *jitter, bytesPerSec: new(atomic.Uint64), queueBytes: *queueBytes}
	l.bytesPerSec.Store(math.Float64bits(*rateMbit * 1e6 / 8))
	if *changedMbit > 0 {
		l.followRateSignals(*rateMbit*1e6/8, *changedMbit*1e6/8)
	}
	if l.queueBytes < readChunkBytes {
		log.Fatalf("linkemu: -queue-bytes must be at least %d", readChunkBytes)
	}
	if *selfcheck {
		if err := runSelfcheck(l); err != nil {
			log.Fatalf("linkemu: selfcheck: %v", err)
		}
		return
	}
	if *target == "" {
		log.Fatal("linkemu: -target is required")
	}
	ln, err := listenSmall(*listen)
	if err != nil {
		log.Fatalf("linkemu: %v", err)
	}
	fmt.Printf("PORT %d\n", ln.Addr().(*net.TCPAddr).Port)
	if err := serve(ln, *target, l); err != nil {
		log.Fatalf("linkemu: accept: %v", err)
	}
}

// smallBuffers fixes a socket's receive buffer before it connects, so that the
// window it announces is small from the start.
func smallBuffers(_, _ string, c syscall.RawConn) error {
	var opErr error
	err := c.Control(func(fd uintptr) {
		opErr = syscall.SetsockoptInt(int(fd), syscall.SOL_SOCKET, syscall.SO_RCVBUF, receiveBufferBytes)
	})
	if err != nil {
		return err
	}
	return opErr
}

// listenSmall listens with small buffers, which accepted sockets inherit.
func listenSmall(address string) (net.Listener, error) {
	lc := net.ListenConfig{Control: smallBuffers}
	return lc.Listen(nil, "tcp", address)
}

// serve forwards every connection ln accepts until ln fails or is closed.
func serve(ln net.Listener, target string, l link) error {
	dialer := net.Dialer{Control: smallBuffers}
	for {
		conn, err := ln.Accept()
		if errors.Is(err, net.ErrClosed) {
			return nil
		}
		if err != nil {
			return err
		}
		go func(near net.Conn) {
			far, err := dialer.Dial("tcp", target)
			if err != nil {
				log.Printf("linkemu: %v", err)
				near.Close()
				return
			}
			join(near.(*net.TCPConn), far.(*net.TCPConn), l)
		}(conn)
	}
}

// join carries both directions and closes both connections once both ended.
func join(a, b *net.TCPConn, l link) {
	done := make(chan struct{}, 2)
	go func() { l.carry(a, b); done <- struct{}{} }()
	go func() { l.carry(b, a); done <- struct{}{} }()
	<-done
	<-done
	a.Close()
	b.Close()
}

// burst is one read's bytes and the time they reach the far end.
type burst struct {
	data   []byte
	arrive time.Time
}

// carry moves src's bytes to dst through one direction of the link, then
// half-closes dst. The queue is the bytes whose serialisation has not finished;
// since it drains at a fixed rate, its size follows from when the last byte
// read will have left.
func (l link) carry(src, dst *net.TCPConn) {
	wire := make(chan burst, wireBursts)
	go func() {
		defer close(wire)
		var queueEmptyAt, lastArrival time.Time
		jitter := rand.New(rand.NewSource(time.Now().UnixNano()))
		for {
			// Wait until a whole chunk fits into the queue: meanwhile the sender's
			// bytes stay in its socket, which is the back-pressure. The backlog is
			// counted at the rate of now, so a change of rate shows at once.
			rate := l.rate()
			backlog := time.Until(queueEmptyAt).Seconds() * rate
			if over := backlog - float64(l.queueBytes-readChunkBytes); over > 0 {
				time.Sleep(time.Duration(over / rate * float64(time.Second)))
			}
			buf := make([]byte, readChunkBytes)
			n, err := src.Read(buf)
			if n > 0 {
				now := time.Now()
				start := queueEmptyAt
				if start.Before(now) {
					start = now
				}
				queueEmptyAt = start.Add(time.Duration(float64(n) / l.rate() * float64(time.Second)))
				arrive := queueEmptyAt.Add(l.delay)
				if l.jitter > 0 {
					arrive = arrive.Add(time.Duration((2*jitter.Float64() - 1) * float64(l.jitter)))
				}
				if arrive.Before(lastArrival) {
					arrive = lastArrival
				}
				lastArrival = arrive
				wire <- burst{data: buf[:n], arrive: arrive}
			}
			if err != nil {
				return
			}
		}
	}()
	failed := false
	for b := range wire {
		if failed {
			continue // drain, so that the reader is not stuck on a full wire
		}
		time.Sleep(time.Until(b.arrive))
		if _, err := dst.Write(b.data); err != nil {
			failed = true
			src.CloseRead()
		}
	}
	dst.CloseWrite()
}

// Self-check limits: the delay may exceed its setting by this much (timer and
// scheduling), and the rate may miss its setting by this fraction.
const (
	delaySlack    = 3 * time.Millisecond
	rateTolerance = 0.05
	probes        = 20
	rateSeconds   = 2
)

func runSelfcheck(l link) error {
	target, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		return err
	}
	defer target.Close()
	go serveSelfcheckTarget(target)
	ln, err := listenSmall("127.0.0.1:0")
	if err != nil {
		return err
	}
	defer ln.Close()
	go serve(ln, target.Addr().String(), l)

	// Delay: the round trip of one byte crosses the link twice.
	conn, err := net.Dial("tcp", ln.Addr().String())
	if err != nil {
		return err
	}
	var rtts []time.Duration
	one := []byte{'e'}
	if _, err := conn.Write(one); err != nil {
		return err
	}
	for i := 0; i < probes; i++ {
		start := time.Now()
		if _, err := conn.Write(one); err != nil {
			return err
		}
		if _, err := io.ReadFull(conn, one); err != nil {
			return err
		}
		rtts = append(rtts, time.Since(start))
	}
	conn.Close()
	sort.Slice(rtts, func(i, j int) bool { return rtts[i] < rtts[j] })
	oneWay := rtts[len(rtts)/2] / 2
	fmt.Printf("selfcheck delay: %v one way (set %v)\n", oneWay, l.delay)
	delayOK := oneWay >= l.delay && oneWay <= l.delay+delaySlack

	// Rate and integrity of one direction: pseudo-random bytes flat out, which
	// the target times and hashes as they arrive.
	size := int(l.rate() * rateSeconds)
	data := make([]byte, size)
	rand.New(rand.NewSource(1)).Read(data)
	conn, err = net.Dial("tcp", ln.Addr().String())
	if err != nil {
		return err
	}
	defer conn.Close()
	if _, err := conn.Write([]byte{'c'}); err != nil {
		return err
	}
	if _, err := conn.Write(data); err != nil {
		return err
	}
	conn.(*net.TCPConn).CloseWrite()
	var got, nanos int64
	var hash []byte
	if _, err := fmt.Fscanf(conn, "%d %d %x\n", &got, &nanos, &hash); err != nil {
		return fmt.Errorf("reading the target's count: %v", err)
	}
	rate := float64(got) / (float64(nanos) / 1e9)
	fmt.Printf("selfcheck rate: %.1f Mbit/s (set %.1f)\n", rate*8/1e6, l.rate()*8/1e6)
	rateOK := rate >= l.rate()*(1-rateTolerance) && rate <= l.rate()*(1+rateTolerance)
	want := sha256.Sum256(data)
	intact := int(got) == size && bytes.Equal(hash, want[:])
	fmt.Printf("selfcheck integrity: %d of %d bytes, intact %v\n", got, size, intact)

	if !delayOK || !rateOK || !intact {
		return errors.New("link is off its settings")
	}
	fmt.Println("selfcheck ok")
	os.Stdout.Sync()
	return nil
}

// serveSelfcheckTarget answers the self-check's connections; the first byte
// picks the mode: 'e' echoes, 'c' counts and hashes everything until the
// sender closes, then replies "<bytes> <nanoseconds from the first byte to the
// last> <sha256 hex>".
func serveSelfcheckTarget(ln net.Listener) {
	for {
		c, err := ln.Accept()
		if err != nil {
			return
		}
		go func() {
			defer c.Close()
			mode := make([]byte, 1)
			if _, err := io.ReadFull(c, mode); err != nil {
				return
			}
			if mode[0] == 'e' {
				io.Copy(c, c)
				return
			}
			buf := make([]byte, readChunkBytes)
			hash := sha256.New()
			var got int64
			var first, last time.Time
			for {
				n, err := c.Read(buf)
				if n > 0 {
					if got == 0 {
						first = time.Now()
					}
					last = time.Now()
					got += int64(n)
					hash.Write(buf[:n])
				}
				if err != nil {
					break
				}
			}
			fmt.Fprintf(c, "%d %d %x\n", got, last.Sub(first).Nanoseconds(), hash.Sum(nil))
		}()
	}
}
