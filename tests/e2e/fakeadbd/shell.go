package main

import (
	"sort"
	"strings"
)

// properties are the fixed system properties the device reports.
var properties = map[string]string{
	"ro.product.name":      "simulated",
	"ro.product.model":     "Simulated_Device",
	"ro.product.device":    "simulated",
	"ro.build.version.sdk": "30",
}

const unsupported = "unsupported command\n"

// runShell answers a shell command without executing anything: only echo and
// getprop are understood, everything else gets a fixed refusal line.
func runShell(cmd string) string {
	words := strings.Fields(cmd)
	if len(words) == 0 {
		return unsupported
	}
	switch words[0] {
	case "echo":
		return strings.Join(words[1:], " ") + "\n"
	case "getprop":
		return getprop(words[1:])
	}
	return unsupported
}

func getprop(args []string) string {
	if len(args) > 0 {
		return properties[args[0]] + "\n"
	}
	names := make([]string, 0, len(properties))
	for name := range properties {
		names = append(names, name)
	}
	sort.Strings(names)
	var b strings.Builder
	for _, name := range names {
		b.WriteString("[" + name + "]: [" + properties[name] + "]\n")
	}
	return b.String()
}
