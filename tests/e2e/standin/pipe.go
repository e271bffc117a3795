package main

import (
	"io"
	"sync"
)

const copyBufferBytes = 32 << 10 // per direction

// pipe copies between a channel and a target both ways until either direction
// ends, then closes both; it returns the bytes taken from the channel and the
// bytes given to it.
func pipe(ch io.ReadWriteCloser, target io.ReadWriteCloser) (fromClient, toClient int64) {
	var once sync.Once
	closeBoth := func() {
		once.Do(func() {
			ch.Close()
			target.Close()
		})
	}
	var wg sync.WaitGroup
	wg.Add(2)
	go func() {
		defer wg.Done()
		fromClient, _ = io.CopyBuffer(onlyWriter{target}, onlyReader{ch}, make([]byte, copyBufferBytes))
		closeBoth()
	}()
	go func() {
		defer wg.Done()
		toClient, _ = io.CopyBuffer(onlyWriter{ch}, onlyReader{target}, make([]byte, copyBufferBytes))
		closeBoth()
	}()
	wg.Wait()
	return fromClient, toClient
}

// echo sends everything read from the channel back on it until the client
// ends its side, then closes the channel.
func echo(ch io.ReadWriteCloser) (fromClient, toClient int64) {
	n, _ := io.CopyBuffer(onlyWriter{ch}, onlyReader{ch}, make([]byte, copyBufferBytes))
	ch.Close()
	return n, n
}

// The wrappers hide ReadFrom/WriteTo so that io.CopyBuffer really uses the
// given buffer instead of a path with its own, smaller one.
type onlyReader struct{ io.Reader }
type onlyWriter struct{ io.Writer }
