// A Go program doing what one gatepass run does on the network, as a peer
// for the benchmark's figures (bench/run), not a product: one mutual-TLS
// connection to URL, then the hello and the login posted on it, each reply
// body written to standard output. TLS 1.2 to 1.3, HTTP/1.1, no proxy, the
// same headers as the curl peer. Any failure ends it with status 1.
//
//	go-client URL CERT KEY CA HELLO_BODY LOGIN_BODY
package main

import (
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"fmt"
	"io"
	"net/http"
	"os"
	"time"
)

func die(err error) {
	fmt.Fprintln(os.Stderr, "go-client:", err)
	os.Exit(1)
}

func post(client *http.Client, url, body string) {
	request, err := http.NewRequest("POST", url, bytes.NewBufferString(body))
	if err != nil {
		die(err)
	}
	request.Header.Set("User-Agent", "gatepass/bench")
	request.Header.Set("Content-Type", "application/json")
	request.Header.Set("Accept-Encoding", "gzip")
	response, err := client.Do(request)
	if err != nil {
		die(err)
	}
	// Read to the end, so the connection goes back to the pool for the login.
	reply, err := io.ReadAll(response.Body)
	response.Body.Close()
	if err != nil {
		die(err)
	}
	if response.StatusCode != http.StatusOK {
		die(fmt.Errorf("status %d", response.StatusCode))
	}
	os.Stdout.Write(append(reply, '\n'))
}

func main() {
	if len(os.Args) != 7 {
		fmt.Fprintln(os.Stderr, "usage: go-client URL CERT KEY CA HELLO_BODY LOGIN_BODY")
		os.Exit(2)
	}
	url, certFile, keyFile, caFile := os.Args[1], os.Args[2], os.Args[3], os.Args[4]
	pair, err := tls.LoadX509KeyPair(certFile, keyFile)
	if err != nil {
		die(err)
	}
	caPem, err := os.ReadFile(caFile)
	if err != nil {
		die(err)
	}
	roots := x509.NewCertPool()
	if !roots.AppendCertsFromPEM(caPem) {
		die(fmt.Errorf("no certificate in %s", caFile))
	}
	transport := &http.Transport{
		Proxy: nil,
		TLSClientConfig: &tls.Config{
			Certificates: []tls.Certificate{pair},
			RootCAs:      roots,
			MinVersion:   tls.VersionTLS12,
		},
		// HTTP/1.1 only, as the other clients speak.
		TLSNextProto:        map[string]func(string, *tls.Conn) http.RoundTripper{},
		MaxConnsPerHost:     1,
		MaxIdleConnsPerHost: 1,
	}
	client := &http.Client{Transport: transport, Timeout: 30 * time.Second}
	post(client, url, os.Args[5])
	post(client, url, os.Args[6])
}
