# Types <line> and a Tab into an interactive zsh that loads the completion
# functions of <folder>, and waits until zsh shows <text>; returns only then.
# The caller bounds the wait. Usage: zsh -f zsh_offers.zsh <folder> <line> <text>
zmodload zsh/zpty
zpty shell zsh -f -i
zpty -w shell "fpath=(${(q)1} \$fpath); autoload -Uz compinit; compinit -u -D"
zpty -w shell "print COMPLETION-READY"
zpty -r -m shell out '*COMPLETION-READY*'
zpty -w -n shell "$2"$'\t'
zpty -r -m shell out "*$3*"
zpty -d shell
