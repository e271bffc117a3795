// Command sink is the far end of the benchmarks. The first byte a client
// sends picks the mode of its connection:
//
//	'e'           echo every byte back until the client closes
//	'd'           read and count everything, reply nothing, until the client closes
//	'c'           read and count everything until the client closes, replying
//	              the count so far (8 bytes, big-endian) every 100 ms
//	's' + uint64  (8 bytes, big-endian) send that many bytes, then close
package main

import (
	"encoding/binary"
	"flag"
	"fmt"
	"io"
	"log"
	"net"
	"sync/atomic"
	"time"
)

// countInterval is how often mode 'c' reports its count.
const countInterval = 100 * time.Millisecond

// bufferSize is the size of each connection's read or write buffer (bytes);
// large so that the sink is never the bottleneck.
const bufferSize = 256 * 1024

func main() {
	listen := flag.String("listen", "127.0.0.1:0", "TCP address to listen on")
	verbose := flag.Bool("v", false, "log each connection's mode and byte count")
	flag.Parse()

	ln, err := net.Listen("tcp", *listen)
	if err != nil {
		log.Fatalf("sink: %v", err)
	}
	fmt.Printf("PORT %d\n", ln.Addr().(*net.TCPAddr).Port)
	for {
		conn, err := ln.Accept()
		if err != nil {
			log.Fatalf("sink: accept: %v", err)
		}
		go serve(conn, *verbose)
	}
}

func serve(conn net.Conn, verbose bool) {
	defer conn.Close()
	var mode [1]byte
	if _, err := io.ReadFull(conn, mode[:]); err != nil {
		return
	}
	buf := make([]byte, bufferSize)
	var n int64
	var err error
	switch mode[0] {
	case 'e':
		n, err = pump(conn, conn, buf)
	case 'd':
		n, err = pump(io.Discard, conn, buf)
	case 'c':
		n, err = count(conn, buf)
	case 's':
		n, err = send(conn, buf)
	default:
		err = fmt.Errorf("unknown mode %q", mode[0])
	}
	if verbose || err != nil {
		log.Printf("sink: %v mode %q: %d bytes, error %v", conn.RemoteAddr(), mode[0], n, err)
	}
}

// send writes the requested number of bytes from a filled buffer.
func send(conn net.Conn, buf []byte) (int64, error) {
	var size [8]byte
	if _, err := io.ReadFull(conn, size[:]); err != nil {
		return 0, err
	}
	for i := range buf {
		buf[i] = byte(i)
	}
	left := binary.BigEndian.Uint64(size[:])
	var sent int64
	for left > 0 {
		chunk := buf
		if left < uint64(len(chunk)) {
			chunk = chunk[:left]
		}
		n, err := conn.Write(chunk)
		sent += int64(n)
		if err != nil {
			return sent, err
		}
		left -= uint64(n)
	}
	return sent, nil
}

// pump copies src to dst through buf until src ends; a plain loop so that the
// buffer size is the one chosen here, whatever the standard library's copy
// shortcuts would pick.
func pump(dst io.Writer, src io.Reader, buf []byte) (int64, error) {
	var total int64
	for {
		n, err := src.Read(buf)
		if n > 0 {
			if _, werr := dst.Write(buf[:n]); werr != nil {
				return total, werr
			}
			total += int64(n)
		}
		if err == io.EOF {
			return total, nil
		}
		if err != nil {
			return total, err
		}
	}
}

// count reads conn until it ends, reporting the bytes read so far every
// countInterval, so that a client can tell what has arrived when.
func count(conn net.Conn, buf []byte) (int64, error) {
	var total atomic.Int64
	done := make(chan struct{})
	go func() {
		ticker := time.NewTicker(countInterval)
		defer ticker.Stop()
		var report [8]byte
		for {
			select {
			case <-done:
				return
			case <-ticker.C:
				binary.BigEndian.PutUint64(report[:], uint64(total.Load()))
				if _, err := conn.Write(report[:]); err != nil {
					return
				}
			}
		}
	}()
	defer close(done)
	for {
		n, err := conn.Read(buf)
		total.Add(int64(n))
		if err == io.EOF {
			return total.Load(), nil
		}
		if err != nil {
			return total.Load(), err
		}
	}
}
