#!/bin/bash
# Runs one of the README's many-machines recipes exactly as written there, on this machine only,
# over a generated folder, and checks that together the parts are one local batch: every target
# there, byte for byte the same, and each picture converted once by the journals' account.
#   recipe_test.sh parallel|slurm VELMORA_CONVERT README
# parallel: GNU parallel with `-S :` for the hosts. slurm: a one-node cluster started here in the
# foreground (munged, slurmctld, slurmd; no systemd) runs the job array; one task is cancelled
# mid-way and submitted again, and with --resume it converts only what its journal lacks.
# Exit status 77 (skipped) only where the tools cannot be had, with the reason on stderr.
set -euo pipefail

mode=$1
program=$2
readme=$3
skip() {
    echo "SKIPPED: $*" >&2
    exit 77
}
fail() {
    echo "FAILED: $*" >&2
    exit 1
}

case $mode in
    parallel)
        command -v parallel > /dev/null || skip "GNU parallel is not installed (scripts/deps.sh installs it)"
        ;;
    slurm)
        for tool in munged mungekey runuser slurmctld slurmd sbatch scancel sinfo; do
            PATH=$PATH:/usr/sbin command -v "$tool" > /dev/null ||
                skip "Slurm is not installed: no $tool (scripts/deps.sh installs slurmctld, slurmd, slurm-client and munge)"
        done
        [[ $(id -u) -eq 0 ]] || skip "a Slurm node starts jobs as root; run as root"
        export PATH=$PATH:/usr/sbin
        ;;
    *)
        fail "unknown recipe '$mode' (parallel or slurm)"
        ;;
esac

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2> /dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT
shared=$work/shared
mkdir -p "$shared/pictures/a" "$shared/pictures/b" "$shared/out"
# The recipes name the program as a user has it: on the PATH.
mkdir -p "$work/bin"
ln -s "$(realpath "$program")" "$work/bin/velmora-convert"
export PATH=$work/bin:$PATH

# 24-bit BMPs of noise, big enough that a part takes a while and a task can be stopped mid-way.
le32() {
    printf '\\x%02x\\x%02x\\x%02x\\x%02x' $(($1 & 255)) $(($1 >> 8 & 255)) $(($1 >> 16 & 255)) $(($1 >> 24 & 255))
}
bmp() {
    local file=$1 width=$2 height=$3
    local data=$((width * height * 3))
    {
        printf %b "BM$(le32 $((54 + data)))\\0\\0\\0\\0\\x36\\0\\0\\0\\x28\\0\\0\\0"
        printf %b "$(le32 "$width")$(le32 "$height")\\x01\\0\\x18\\0\\0\\0\\0\\0$(le32 "$data")"
        printf '\x13\x0b\0\0\x13\x0b\0\0\0\0\0\0\0\0\0\0'
        head -c "$data" /dev/urandom
    } > "$file"
}
count=$([[ $mode == slurm ]] && echo 40 || echo 16)
for ((i = 0; i < count; i++)); do
    bmp "$shared/pictures/$([[ $((i % 2)) -eq 0 ]] && echo a || echo b)/p$i.bmp" 400 $((300 + i))
done
find "$shared/pictures" -name '*.bmp' | sort > "$shared/list.txt"

# The recipe's lines in the README, from its first line to the one ending in --resume; /shared is
# this test's folder.
recipe() {
    local first=$1
    awk -v first="$first" '
        index($0, first) == 1 { taking = 1 }
        taking { print; if ($0 ~ /--resume$/) exit }
    ' "$readme" | sed -e 's/^    //' -e "s#/shared#$shared#g"
}

case $mode in
    parallel)
        script=$(recipe "    seq 0 3 | parallel")
        [[ -n $script ]] || fail "no GNU parallel recipe in $readme"
        # The hosts of the README are machines of the user's; here they are all this one.
        script=$(sed -E 's/-S [^ ]+/-S :/' <<< "$script")
        bash -c "$script" || fail "the recipe failed: $script"
        ;;
    slurm)
        recipe "    #!/bin/sh" > "$work/convert.sh"
        [[ -s $work/convert.sh ]] || fail "no Slurm recipe in $readme"
        host=$(hostname -s)
        # Ports free now, chosen by the kernel.
        read -r controller node < <(python3 - 2> /dev/null <<'PY' || echo "46817 46818"
import socket
s = [socket.socket() for _ in range(2)]
for x in s: x.bind(("127.0.0.1", 0))
print(*(x.getsockname()[1] for x in s))
PY
        )
        mkdir -p "$work/state" "$work/spool" "$work/munge"
        chmod 711 "$work/munge"
        mungekey --create --keyfile="$work/munge/munge.key"
        # munged refuses to run as root, and wants its key and folders owned by its own user.
        chown -R munge: "$work/munge"
        chmod 711 "$work"
        runuser -u munge -- munged --foreground --key-file="$work/munge/munge.key" \
            --socket="$work/munge/socket" --pid-file="$work/munge/pid" --log-file="$work/munge/log" &
        pids+=($!)
        cat > "$work/slurm.conf" << CONF
ClusterName=velmora
SlurmctldHost=$host
SlurmUser=root
SlurmdUser=root
SlurmctldPort=$controller
SlurmdPort=$node
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$work/munge/socket
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
SwitchType=switch/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
ReturnToService=2
JobCompType=jobcomp/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
NodeName=$host CPUs=$(nproc) State=UNKNOWN
PartitionName=velmora Nodes=$host Default=YES MaxTime=INFINITE State=UP OverSubscribe=YES
CONF
        export SLURM_CONF=$work/slurm.conf
        for ((i = 0; i < 50; i++)); do
            [[ -S $work/munge/socket ]] && break
            sleep 0.1
        done
        slurmctld -D -i -f "$SLURM_CONF" > "$work/slurmctld.out" 2>&1 &
        pids+=($!)
        slurmd -D -f "$SLURM_CONF" > "$work/slurmd.out" 2>&1 &
        pids+=($!)
        for ((i = 0; i < 150; i++)); do
            state=$(sinfo -h -o %t 2> /dev/null || true)
            [[ $state == idle ]] && break
            sleep 0.2
        done
        [[ $state == idle ]] || {
            tail -n 20 "$work"/slurmctld.log "$work"/slurmd.log "$work"/*.out >&2 || true
            fail "the one-node cluster did not come up (node state '$state')"
        }
        cd "$work"
        sbatch --parsable --wait -o "$work/task-%a.log" convert.sh > "$work/job" 2> "$work/sbatch.err" &
        array=$!
        for ((i = 0; i < 300; i++)); do
            [[ -s $work/job ]] && break
            sleep 0.1
        done
        job=$(head -n 1 "$work/job")
        [[ -n $job ]] || fail "sbatch gave no job: $(cat "$work/sbatch.err")"
        # Task 2 is stopped once it has converted something, before it has converted everything.
        for ((i = 0; i < 600; i++)); do
            [[ -s $shared/out/journal-2.jsonl ]] && break
            sleep 0.05
        done
        scancel "${job}_2"
        wait "$array" || true
        done_before=$(grep -c '"status":"converted"' "$shared/out/journal-2.jsonl" || true)
        # The README's "a task that was killed is started again", waited for here.
        sbatch --wait --array=2 -o "$work/again-%a.log" convert.sh > /dev/null ||
            fail "the resubmitted task failed: $(cat "$work"/again-*.log)"
        done_after=$(grep -c '"status":"converted"' "$shared/out/journal-2.jsonl")
        echo "task 2: $done_before converted before it was cancelled, $done_after in all"
        ;;
esac

# One local batch of the same list is what the parts together must be.
velmora-convert --files-from "$shared/list.txt" --to png -q -d "$work/local" ||
    fail "the local batch failed"
missing=0
while IFS= read -r source; do
    name=$(basename "$source").png
    if ! cmp -s "$shared/out/$name" "$work/local/$name"; then
        echo "not the local batch's: $name" >&2
        missing=$((missing + 1))
    fi
done < "$shared/list.txt"
[[ $missing -eq 0 ]] || fail "$missing targets missing or different"
extra=$(find "$shared/out" -type f ! -name '*.png' ! -name 'journal-*.jsonl' | wc -l)
[[ $extra -eq 0 ]] || fail "stray files in the output folder: $(find "$shared/out" -type f ! -name '*.png' ! -name 'journal-*.jsonl')"
twice=$(cat "$shared"/out/journal-*.jsonl | grep '"status":"converted"' |
    sed -E 's/.*"source":("([^"\\]|\\.)*").*/\1/' | sort | uniq -d)
[[ -z $twice ]] || fail "converted twice: $twice"
converted=$(cat "$shared"/out/journal-*.jsonl | grep -c '"status":"converted"')
[[ $converted -eq $count ]] || fail "$converted conversions in the journals for $count pictures"
echo "$mode recipe: $count pictures in 4 parts, each converted once, the same as one local batch"
