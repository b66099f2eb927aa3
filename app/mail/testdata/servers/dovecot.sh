#!/bin/sh
# Starts dovecot for the mail tests from a configuration of its own in DIR:
# IMAP over TLS only on 127.0.0.1:PORT, one passwd-file user, maildir
# mailboxes under DIR, the test CA's server certificate. Runs in the
# foreground until it is ended.
#   dovecot.sh DIR PORT CERT KEY USER PASSWORD
set -eu
dir=$1 port=$2 cert=$3 key=$4 user=$5 password=$6
mkdir -p "$dir/run" "$dir/state" "$dir/home"
# The mailboxes belong to whoever runs the tests.
uid=$(id -u) gid=$(id -g)
printf '%s:{PLAIN}%s\n' "$user" "$password" > "$dir/passwd"
# As root dovecot runs its login processes as its own unprivileged users,
# which must reach the run folder; as anyone else everything runs as them.
if [ "$uid" -eq 0 ]; then
  users=
  chmod 755 "$dir" "$dir/run"
  # and it keeps no mail as root: the mailboxes go to its own user
  uid=$(id -u dovecot) gid=$(id -g dovecot)
  chown "$uid:$gid" "$dir/home"
else
  users="default_internal_user = $(id -un)
default_internal_group = $(id -gn)
default_login_user = $(id -un)"
fi
cat > "$dir/dovecot.conf" <<CONF
protocols = imap
listen = 127.0.0.1
base_dir = $dir/run
state_dir = $dir/state
instance_name = tovel-test-$port
log_path = $dir/dovecot.log
ssl = required
ssl_cert = <$cert
ssl_key = <$key
auth_mechanisms = plain
auth_failure_delay = 0
first_valid_uid = 0
first_valid_gid = 0
$users
passdb {
  driver = passwd-file
  args = scheme=PLAIN username_format=%u $dir/passwd
}
userdb {
  driver = static
  args = uid=$uid gid=$gid home=$dir/home/%n
}
mail_location = maildir:~/Maildir
# IDLE tells of changes within a second, not the default 30.
mailbox_idle_check_interval = 1 secs
namespace inbox {
  inbox = yes
  mailbox Sent {
    special_use = \\Sent
    auto = create
  }
  mailbox Drafts {
    special_use = \\Drafts
    auto = create
  }
  mailbox Junk {
    special_use = \\Junk
    auto = create
  }
}
service imap-login {
  inet_listener imap {
    port = 0
  }
  inet_listener imaps {
    port = $port
    ssl = yes
  }
}
CONF
exec dovecot -F -c "$dir/dovecot.conf"
